#include "decode/restore_session.h"

namespace unflosk {

void session_begin(RestoreSession& S, Input in, Output out, bool checked) {
    S.READER.IN_POS = BLOCK_SIZE;
    S.READER.CONSUMED = 0;
    S.READER.AT_END = false;
    S.READER.IN_FILLED = BLOCK_SIZE;
    S.READER.IN = in;
    S.WRITER.OUT_FILL = 0;
    S.WRITER.OUT = out;
    fast_reset(S.DEC);
    S.DEC.CHECKED = checked && !S.LITERAL;
    // The literal decoder's counts decide a prune whatever NEXT is, so it starts from
    // zeros; the fast one fills it whole when it hands over.
    if (S.LITERAL) S.DEC.D = Decoder{};
    S.CODES = CodeReader{};
    S.STARTED = false;
}

}  // namespace unflosk
