#include "lib/repair.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <thread>
#include <unordered_map>

#include "lib/crc32.h"

namespace unflosk {

namespace {

// Codes a probe decodes between two looks at the clock.
constexpr int64_t RUN_CODES = 1 << 15;
// The bit kind's search takes the file in pieces of this many bytes, the nearest to where
// the restore stopped first; each piece from a saved state of the restore before it.
constexpr int64_t BIT_PIECE = 4096;
constexpr int64_t BIT_FIRST_PIECE = 64;
// At most this many saved states of it, so that a large file's pieces grow instead.
constexpr int64_t BIT_CHECKPOINTS = 1024;

using Clock = std::chrono::steady_clock;

struct Deadline {
    Clock::time_point AT;
    bool passed() const { return Clock::now() >= AT; }
};

// What a file's restore gives, for telling two repairs' bytes apart.
struct Signature {
    uint64_t LENGTH = 0;
    uint32_t CRC = 0;
    uint64_t HASH = 0;
    bool operator==(const Signature&) const = default;
};

struct Verdict {
    flosk_status STATUS = FLOSK_ERROR;
    flosk_report REPORT = FLOSK_REPORT_INIT;
    Signature SIG;
    bool WHOLE = false;     // restores whole
    bool VERIFIED = false;  // and every stream's check verified it
};

int sign_bytes(void* ctx, const void* data, size_t n) {
    auto& s = *static_cast<Signature*>(ctx);
    const auto* p = static_cast<const uint8_t*>(data);
    s.CRC = crc32(s.CRC, p, n);
    s.LENGTH += n;
    for (size_t i = 0; i < n; ++i) s.HASH = (s.HASH ^ p[i]) * 0x100000001B3u;
    return 0;
}

// The file's restore, exactly as flosk_restore gives it: the judge of every repair.
Verdict verdict_of(std::span<const uint8_t> bytes) {
    Verdict v;
    v.SIG.HASH = 0xCBF29CE484222325u;
    v.STATUS = flosk_restore(bytes.data(), bytes.size(), sign_bytes, &v.SIG, &v.REPORT);
    if (v.STATUS == FLOSK_ERROR) {
        if (v.REPORT.error == FLOSK_ERROR_NO_MEMORY) throw std::bad_alloc();
        return v;
    }
    v.WHOLE = v.STATUS == FLOSK_OK;
    v.VERIFIED = v.WHOLE && v.REPORT.streams > 0 && v.REPORT.checked == v.REPORT.streams;
    return v;
}

// Runs P to a stop other than BUDGET, looking at the clock between budgets; BUDGET when
// the deadline has passed (limited is set then).
ProbeStop run_until_stop(RepairProbe& P, const Deadline& deadline, bool& limited) {
    for (;;) {
        const ProbeStop s = probe_run(P, RUN_CODES);
        if (s != ProbeStop::BUDGET) return s;
        if (deadline.passed()) {
            limited = true;
            return s;
        }
    }
}

// The outcome of one kind's search.
struct KindResult {
    RepairOutcome OUTCOME = RepairOutcome::NOT_FOUND;
    std::vector<uint8_t> BYTES;
    int64_t CHANGES = 0;
    bool VERIFIED = false;
    int32_t CANDIDATES = 0;
    int64_t CODES = 0;
};

// ---- The text kinds: a best-first search over the sites, by the CR LF pairs that the
// repaired file holds (such pairs stand about once in 64 KiB of packed bytes, so the
// fewer, the likelier), each branch cut where its restore is refused.

// A change decided, in a record every branch shares: the changes of a branch are the
// chain from its last one back.
struct ChangeLink {
    int32_t SITE = 0;
    int32_t PREV = -1;
};

// How a branch came to where it is: its stream's restored length and CRC so far, and its
// changes (their cost in the search's order, their number, the last of them), and the
// last meeting on its way.
struct Way {
    int64_t LENGTH = 0;
    uint32_t CRC = 0;
    int32_t COST = 0;
    int32_t CHANGES = 0;
    int32_t LAST_CHANGE = -1;
    int32_t MEETING = -1;
};

Way way_of(const ProbeState& S) {
    return {S.LENGTH, S.CRC, S.COST, S.CHANGES, S.LAST_CHANGE, S.MEETING};
}

void take_way(ProbeState& S, const Way& w) {
    S.LENGTH = w.LENGTH;
    S.CRC = w.CRC;
    S.COST = w.COST;
    S.CHANGES = w.CHANGES;
    S.LAST_CHANGE = w.LAST_CHANGE;
    S.MEETING = w.MEETING;
}

// Branches that reach one site in one state (probe_digest: the dictionary, the decoder,
// the bits taken) decode alike from there to their stream's check, which alone tells them
// apart, by their lengths and CRCs. Where the text kinds' choices come back into step
// (a run of LFs in a region that refuses little) such branches are many, and each would
// be followed through the rest of the file on its own. So one goes on for all, the
// cheapest (so that the search's order holds), and the others' ways are kept in the
// meeting, to be judged where it ends: each with the bytes after the meeting that it
// restores (their CRC follows from the CRCs of the two ends) and the changes after it.
struct Meeting {
    Way AT;  // the branch that went on, here; AT.MEETING: the meeting before, on its way
    int64_t STREAM_Q = 0;  // the stream's: a check judged ends what its meetings hold
    std::vector<Way> OTHERS;  // each costs at least AT.COST
};

// The changes of a way after a meeting: the links from FROM back to UNTIL (not included).
struct Span {
    int32_t FROM = -1;
    int32_t UNTIL = -1;
};

struct Node {
    int32_t COST = 0;
    int64_t DEPTH = 0;  // where in the file: deeper first among equal costs, to end soonest
    uint64_t ORDER = 0;
    int32_t SAVE = 0;
};

struct NodeAfter {
    bool operator()(const Node& a, const Node& b) const {
        if (a.COST != b.COST) return a.COST > b.COST;
        if (a.DEPTH != b.DEPTH) return a.DEPTH < b.DEPTH;
        return a.ORDER > b.ORDER;
    }
};

// A saved branch's place in the search.
struct Slot {
    uint64_t ORDER = UINT64_MAX;  // of its node in the frontier; UINT64_MAX: free
    bool KEYED = false;           // found in AT_STATE by KEY
    uint64_t KEY = 0;
    int32_t MEETING = -1;         // the meeting that other branches made with it here
};

// A branch dropped for being behind, and the meeting others made with it.
struct Dropped {
    std::unique_ptr<ProbeSave> SAVE;
    int32_t MEETING = -1;
};

struct TextSearch {
    const RepairInput* IN = nullptr;
    Deadline DEADLINE;
    int32_t MAX_SAVED = 0;
    int64_t BEHIND = 0;
    std::vector<ChangeLink> LINKS;
    std::vector<Meeting> MEETINGS;
    std::vector<std::unique_ptr<ProbeSave>> POOL;
    std::vector<Slot> SLOTS;  // one per POOL entry
    std::vector<int32_t> FREE;
    // A node's entry stays in the frontier when it moves up (a cheaper branch met it): the
    // one whose ORDER is its slot's is the live one.
    std::priority_queue<Node, std::vector<Node>, NodeAfter> FRONTIER;
    std::unordered_map<uint64_t, int32_t> AT_STATE;  // probe_digest: the slot saved with it
    uint64_t ORDER = 0;
    std::unique_ptr<RepairProbe> MAIN = std::make_unique<RepairProbe>();
    std::unique_ptr<RepairProbe> TRY = std::make_unique<RepairProbe>();
    // A way that met a branch, going on from the check that verifies it.
    std::unique_ptr<RepairProbe> MET = std::make_unique<RepairProbe>();
    // By cost: the deepest byte that a branch of that cost or less reached.
    std::vector<int64_t> FRONT;
    // The least cost of a branch that reached the file's last byte, whole or not.
    int32_t END_COST = INT32_MAX;
    // The whole repairs of the lowest cost found so far: their restores told apart.
    int32_t BEST = INT32_MAX;
    std::vector<Signature> DISTINCT;
    std::vector<uint8_t> FIRST;  // the first of them
    int64_t FIRST_CHANGES = 0;
    bool FIRST_VERIFIED = false;
    bool LIMITED = false;
    // In a file with a check, where a branch that went wrong can never be taken, the
    // branches dropped for being behind are kept (as many as the frontier holds), to go on
    // in another round once every branch ahead of them has failed; then only a verified
    // repair counts.
    bool KEEP_DROPPED = false;
    std::vector<Dropped> DROPPED;
    int32_t ROUND = 0;
};

// What a change at a site, or none, leaves in the repaired file: whether a CR LF pair.
int32_t pairs_left(const RepairInput& in, int32_t j, bool change) {
    const int64_t s = in.SITES[static_cast<size_t>(j)];
    const int32_t after_cr = s > 0 && in.BYTES[static_cast<size_t>(s - 1)] == CR ? 1 : 0;
    if (in.KIND == RepairKind::LF_TO_CRLF) return change ? after_cr : 1;
    return change ? 1 : after_cr;
}

// The cost of a choice in the search's order: the pairs it leaves beyond the fewer of the
// two choices. Every repair passes every site, so this orders whole repairs as the pairs
// in their files do; and a branch deep in the file does not count the pairs that every
// branch there must leave (a CR CR LF leaves one whichever way it goes), which would put
// it behind every shallower branch.
int32_t site_cost(const RepairInput& in, int32_t j, bool change) {
    return pairs_left(in, j, change) - std::min(pairs_left(in, j, true), pairs_left(in, j, false));
}

void decide(TextSearch& T, RepairProbe& P, bool change) {
    const int32_t j = P.S.J;
    P.S.COST += site_cost(*T.IN, j, change);
    if (change) {
        T.LINKS.push_back({j, P.S.LAST_CHANGE});
        P.S.LAST_CHANGE = static_cast<int32_t>(T.LINKS.size() - 1);
        ++P.S.CHANGES;
    }
    probe_decide(P, change);
}

// The file with the changes of the chain from last_change back.
std::vector<uint8_t> changed_file(const TextSearch& T, int32_t last_change) {
    std::vector<int64_t> at;
    for (int32_t l = last_change; l >= 0; l = T.LINKS[static_cast<size_t>(l)].PREV)
        at.push_back(T.IN->SITES[static_cast<size_t>(T.LINKS[static_cast<size_t>(l)].SITE)]);
    std::reverse(at.begin(), at.end());
    const std::span<const uint8_t> bytes = T.IN->BYTES;
    std::vector<uint8_t> out;
    out.reserve(bytes.size() + at.size());
    size_t next = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const bool here = next < at.size() && static_cast<int64_t>(i) == at[next];
        if (here) ++next;
        if (here && T.IN->KIND == RepairKind::LF_TO_CRLF) continue;
        if (here) out.push_back(CR);
        out.push_back(bytes[i]);
    }
    return out;
}

// The chain of a way's changes followed by those of spans (newest first, as
// each_other_way gives them), as links of its own; returns its last.
int32_t joined_changes(TextSearch& T, int32_t last_change, const std::vector<Span>& after) {
    std::vector<int32_t> sites;
    for (auto s = after.rbegin(); s != after.rend(); ++s) {
        sites.clear();
        for (int32_t l = s->FROM; l != s->UNTIL; l = T.LINKS[static_cast<size_t>(l)].PREV)
            sites.push_back(T.LINKS[static_cast<size_t>(l)].SITE);
        for (auto k = sites.rbegin(); k != sites.rend(); ++k) {
            T.LINKS.push_back({*k, last_change});
            last_change = static_cast<int32_t>(T.LINKS.size() - 1);
        }
    }
    return last_change;
}

// Every other way that ends where the branch e ends, in its stream (stream_q), of cost at
// most bound: through each meeting on e's way, each way that met it there, with e's bytes
// and changes after the meeting, and so on through the meetings on that way. visit(way,
// spans of its changes after its own, newest first) returns false to stop. Depth first,
// on a stack of its own: the ways met within ways may be many deep.
template <typename Visit>
void each_other_way(const TextSearch& T, const Way& e, int64_t stream_q, int32_t bound,
                    const Visit& visit) {
    struct Step {
        Way WAY;
        int32_t MEETING = -1;  // the one on WAY's way looked at
        size_t NEXT = 0;       // the next of its OTHERS
    };
    std::vector<Step> steps{{e, e.MEETING, 0}};
    std::vector<Span> after;  // for each step but the last, its changes after its meeting
    while (!steps.empty()) {
        Step& s = steps.back();
        if (s.MEETING < 0 || T.MEETINGS[static_cast<size_t>(s.MEETING)].STREAM_Q != stream_q) {
            steps.pop_back();
            if (!after.empty()) after.pop_back();
            continue;
        }
        const Meeting& met = T.MEETINGS[static_cast<size_t>(s.MEETING)];
        if (s.NEXT == met.OTHERS.size()) {
            s.MEETING = met.AT.MEETING;
            s.NEXT = 0;
            continue;
        }
        const Way& o = met.OTHERS[s.NEXT++];
        const int32_t cost = o.COST + s.WAY.COST - met.AT.COST;
        if (cost > bound) continue;
        // The CRC of the bytes after the meeting: s's CRC is that of the meeting's bytes then
        // them, and a CRC-32 is linear in the first.
        const int64_t n = s.WAY.LENGTH - met.AT.LENGTH;
        const uint32_t rest = s.WAY.CRC ^ crc32_combine(met.AT.CRC, 0, n);
        const Way w{o.LENGTH + n, crc32_combine(o.CRC, rest, n), cost,
                    o.CHANGES + s.WAY.CHANGES - met.AT.CHANGES, o.LAST_CHANGE, o.MEETING};
        after.push_back({s.WAY.LAST_CHANGE, met.AT.LAST_CHANGE});
        if (!visit(w, after)) return;
        steps.push_back({w, w.MEETING, 0});
    }
}

void reached(TextSearch& T, const RepairProbe& P) {
    if (P.S.FURTHEST >= static_cast<int64_t>(T.IN->BYTES.size()))
        T.END_COST = std::min(T.END_COST, P.S.COST);
    const auto cost = static_cast<size_t>(P.S.COST);
    if (T.FRONT.size() <= cost) T.FRONT.resize(cost + 1, T.FRONT.empty() ? 0 : T.FRONT.back());
    for (size_t c = cost; c < T.FRONT.size() && T.FRONT[c] < P.S.Q; ++c) T.FRONT[c] = P.S.Q;
}

bool left_behind(const TextSearch& T, const Node& n) {
    if (n.COST == 0 || T.FRONT.empty()) return false;
    const size_t cheaper = std::min(static_cast<size_t>(n.COST) - 1, T.FRONT.size() - 1);
    return n.DEPTH < T.FRONT[cheaper] - T.BEHIND;
}

bool is_live(const TextSearch& T, const Node& n) {
    return T.SLOTS[static_cast<size_t>(n.SAVE)].ORDER == n.ORDER;
}

void release(TextSearch& T, int32_t i) {
    Slot& slot = T.SLOTS[static_cast<size_t>(i)];
    if (slot.KEYED) {
        const auto at = T.AT_STATE.find(slot.KEY);
        if (at != T.AT_STATE.end() && at->second == i) T.AT_STATE.erase(at);
    }
    slot = Slot{};
    T.FREE.push_back(i);
}

// Slot i's branch is left behind: it goes, or is kept aside.
void drop(TextSearch& T, int32_t i) {
    if (T.KEEP_DROPPED && static_cast<int32_t>(T.DROPPED.size()) < T.MAX_SAVED) {
        T.DROPPED.push_back({std::move(T.POOL[static_cast<size_t>(i)]),
                             T.SLOTS[static_cast<size_t>(i)].MEETING});
        T.POOL[static_cast<size_t>(i)] = std::make_unique<ProbeSave>();
    }
    release(T, i);
}

// The saved branches left behind go, so that their room serves again.
void drop_behind(TextSearch& T) {
    std::vector<Node> kept;
    for (; !T.FRONTIER.empty(); T.FRONTIER.pop()) {
        const Node& n = T.FRONTIER.top();
        if (!is_live(T, n)) continue;
        if (left_behind(T, n)) {
            drop(T, n.SAVE);
        } else {
            kept.push_back(n);
        }
    }
    for (const Node& n : kept) T.FRONTIER.push(n);
}

// P meets the saved branch of slot i: the cheaper of the two goes on.
void meet(TextSearch& T, int32_t i, const RepairProbe& P) {
    ProbeSave& saved = *T.POOL[static_cast<size_t>(i)];
    Slot& slot = T.SLOTS[static_cast<size_t>(i)];
    if (slot.MEETING < 0) {
        slot.MEETING = static_cast<int32_t>(T.MEETINGS.size());
        T.MEETINGS.push_back({});
        T.MEETINGS.back().STREAM_Q = P.S.STREAM_Q;
    }
    Meeting& met = T.MEETINGS[static_cast<size_t>(slot.MEETING)];
    const Way arriving = way_of(P.S);
    if (arriving.COST >= saved.S.COST) {
        met.OTHERS.push_back(arriving);
        return;
    }
    met.OTHERS.push_back(way_of(saved.S));
    take_way(saved.S, arriving);
    slot.ORDER = T.ORDER;
    T.FRONTIER.push({arriving.COST, saved.S.Q, T.ORDER++, i});
}

void push(TextSearch& T, const RepairProbe& P) {
    // Only in a stream's codes: the digest does not hold the check's bytes taken.
    const bool keyed = P.S.PHASE == ProbePhase::STREAM;
    const uint64_t key = keyed ? probe_digest(P) : 0;
    if (keyed) {
        const auto at = T.AT_STATE.find(key);
        if (at != T.AT_STATE.end()) {
            meet(T, at->second, P);
            return;
        }
    }
    int32_t i = 0;
    if (T.FREE.empty() && static_cast<int32_t>(T.POOL.size()) >= T.MAX_SAVED) drop_behind(T);
    if (!T.FREE.empty()) {
        i = T.FREE.back();
        T.FREE.pop_back();
    } else if (static_cast<int32_t>(T.POOL.size()) < T.MAX_SAVED) {
        T.POOL.push_back(std::make_unique<ProbeSave>());
        T.SLOTS.emplace_back();
        i = static_cast<int32_t>(T.POOL.size() - 1);
    } else {
        T.LIMITED = true;  // more branches alive than the search keeps
        return;
    }
    probe_save(P, *T.POOL[static_cast<size_t>(i)]);
    T.SLOTS[static_cast<size_t>(i)] = {T.ORDER, keyed, key, -1};
    if (keyed) T.AT_STATE.emplace(key, i);
    T.FRONTIER.push({P.S.COST, P.S.Q, T.ORDER++, i});
}

void found_whole(TextSearch& T, int32_t cost, int32_t changes, int32_t last_change) {
    if (cost > T.BEST) return;
    std::vector<uint8_t> bytes = changed_file(T, last_change);
    const Verdict v = verdict_of(bytes);
    if (!v.WHOLE || (T.ROUND > 0 && !v.VERIFIED)) return;
    if (cost < T.BEST) {
        T.BEST = cost;
        T.DISTINCT.clear();
        T.FIRST.clear();
    }
    if (std::find(T.DISTINCT.begin(), T.DISTINCT.end(), v.SIG) == T.DISTINCT.end())
        T.DISTINCT.push_back(v.SIG);
    if (T.DISTINCT.size() == 1 && T.FIRST.empty()) {
        T.FIRST = std::move(bytes);
        T.FIRST_CHANGES = changes;
        T.FIRST_VERIFIED = v.VERIFIED;
    }
}

// Ways met that each_other_way looks at between two looks at the clock.
constexpr int32_t WAYS_PER_LOOK = 1024;

// Looks at the clock every WAYS_PER_LOOK calls; false once the deadline has passed.
struct WayClock {
    TextSearch* T = nullptr;
    int32_t SEEN = 0;
    bool go_on() {
        if (++SEEN % WAYS_PER_LOOK == 0 && T->DEADLINE.passed()) T->LIMITED = true;
        return !T->LIMITED;
    }
};

// P restores whole. So does every way that met it in its last stream, when that stream
// has no check (a check would have been judged for each already): those of its cost are
// looked at until two restore other bytes, a tie.
void found_whole_all(TextSearch& T, const RepairProbe& P) {
    found_whole(T, P.S.COST, P.S.CHANGES, P.S.LAST_CHANGE);
    if (P.S.MEETING < 0 || P.S.CHECKED == P.S.STREAMS || T.DISTINCT.size() > 1) return;
    each_other_way(T, way_of(P.S), P.S.STREAM_Q, T.BEST,
                   [&](const Way& w, const std::vector<Span>& spans) {
                       found_whole(T, w.COST, w.CHANGES, joined_changes(T, w.LAST_CHANGE, spans));
                       // Each a whole restore: the clock at each.
                       if (T.DEADLINE.passed()) T.LIMITED = true;
                       return T.DISTINCT.size() < 2 && !T.LIMITED;
                   });
}

ProbeStop run_branch(TextSearch& T, RepairProbe& P);
void went_to(TextSearch& T, RepairProbe& P, ProbeStop stop);

// P's stream's check is taken: each way that met P in the stream and that the check
// verifies goes on from here as a branch of its own (P goes on as itself).
void judge_others(TextSearch& T, const RepairProbe& P) {
    const std::span<const uint8_t> check(P.S.CHECK.data(), static_cast<size_t>(P.S.CHECK_GOT));
    std::vector<Way> verified;
    WayClock clock{&T};
    each_other_way(T, way_of(P.S), P.S.STREAM_Q, T.BEST,
                   [&](const Way& w, const std::vector<Span>& spans) {
                       if (fit_check(check, static_cast<uint64_t>(w.LENGTH), w.CRC) ==
                           CheckFit::VERIFIED) {
                           Way v = w;
                           v.LAST_CHANGE = joined_changes(T, w.LAST_CHANGE, spans);
                           v.MEETING = -1;
                           verified.push_back(v);
                       }
                       return clock.go_on();
                   });
    for (const Way& v : verified) {
        if (T.LIMITED) return;
        RepairProbe& m = *T.MET;
        probe_copy(m, P);
        take_way(m.S, v);
        const ProbeStop stop = run_branch(T, m);
        reached(T, m);
        if (T.LIMITED) return;
        went_to(T, m, stop);
    }
}

// Runs P to its next stop as run_until_stop does, judging at its stream's check the ways
// that met it.
ProbeStop run_branch(TextSearch& T, RepairProbe& P) {
    P.STOP_AT_CHECK = P.S.MEETING >= 0;
    const ProbeStop stop = run_until_stop(P, T.DEADLINE, T.LIMITED);
    if (stop != ProbeStop::CHECK) return stop;
    judge_others(T, P);
    if (T.LIMITED) return ProbeStop::BUDGET;
    return run_until_stop(P, T.DEADLINE, T.LIMITED);
}

// What a branch run apart from the one followed leaves: kept aside before its next site,
// or a whole repair.
void went_to(TextSearch& T, RepairProbe& P, ProbeStop stop) {
    if (stop == ProbeStop::DECIDE) push(T, P);
    if (stop == ProbeStop::WHOLE) found_whole_all(T, P);
}

// Follows the branch in MAIN: at each site the cheaper choice goes on here, and the other
// is tried at once in TRY as far as the next site, where it is kept aside if its restore
// was not refused by then (most are refused within a few bytes).
void explore(TextSearch& T) {
    RepairProbe& M = *T.MAIN;
    for (;;) {
        const ProbeStop stop = run_branch(T, M);
        reached(T, M);
        if (T.LIMITED || stop == ProbeStop::DEAD) return;
        if (stop == ProbeStop::WHOLE) {
            found_whole_all(T, M);
            return;
        }
        const int32_t j = M.S.J;
        const int32_t with = site_cost(*T.IN, j, true), without = site_cost(*T.IN, j, false);
        const bool first = with <= without;  // where they cost alike, the transfer undone
        if (M.S.COST + (first ? without : with) <= T.BEST) {
            RepairProbe& t = *T.TRY;
            probe_copy(t, M);
            decide(T, t, !first);
            const ProbeStop other = run_branch(T, t);
            reached(T, t);
            if (T.LIMITED) return;
            went_to(T, t, other);
            if (T.LIMITED) return;
        }
        decide(T, M, first);
        if (M.S.COST > T.BEST) return;
        if (T.DEADLINE.passed()) {
            T.LIMITED = true;
            return;
        }
        if (!T.FRONTIER.empty() && T.FRONTIER.top().COST < M.S.COST) {
            push(T, M);
            return;
        }
    }
}

// The frontier searched, best first, until it is empty, a repair is certain, or the
// search reaches its limit.
void search_round(TextSearch& T) {
    while (!T.FRONTIER.empty() && !T.LIMITED) {
        const Node top = T.FRONTIER.top();
        if (!is_live(T, top)) {
            T.FRONTIER.pop();  // the node moved up: its entry with a lower cost came first
            continue;
        }
        // A verified repair is the one: another whole one restores the same bytes. Without
        // a check, the others of its cost are looked at, to tell a tie.
        if (top.COST > T.BEST || (T.FIRST_VERIFIED && top.COST >= T.BEST)) break;
        if (T.DEADLINE.passed()) {
            T.LIMITED = true;
            break;
        }
        T.FRONTIER.pop();
        if (left_behind(T, top)) {
            drop(T, top.SAVE);
            continue;
        }
        const int32_t meeting = T.SLOTS[static_cast<size_t>(top.SAVE)].MEETING;
        release(T, top.SAVE);
        probe_load(*T.MAIN, *T.POOL[static_cast<size_t>(top.SAVE)]);
        if (meeting >= 0) {
            // The meeting's ways go on with this branch from here.
            T.MEETINGS[static_cast<size_t>(meeting)].AT = way_of(T.MAIN->S);
            T.MAIN->S.MEETING = meeting;
        }
        explore(T);
    }
}

// Every branch followed failed, and each one dropped was dropped for being behind one of
// them, which may have gone wrong and come back into step: those kept go on, the depths
// reached counted afresh. False when none was kept.
bool resume_dropped(TextSearch& T) {
    if (T.DROPPED.empty()) return false;
    T.FRONT.clear();
    std::vector<Dropped> dropped = std::move(T.DROPPED);
    T.DROPPED.clear();
    for (Dropped& d : dropped) {
        int32_t i = 0;
        if (!T.FREE.empty()) {
            i = T.FREE.back();
            T.FREE.pop_back();
        } else {
            T.POOL.emplace_back();
            T.SLOTS.emplace_back();
            i = static_cast<int32_t>(T.POOL.size() - 1);
        }
        T.POOL[static_cast<size_t>(i)] = std::move(d.SAVE);
        T.SLOTS[static_cast<size_t>(i)] = {T.ORDER, false, 0, d.MEETING};
        const ProbeState& S = T.POOL[static_cast<size_t>(i)]->S;
        T.FRONTIER.push({S.COST, S.Q, T.ORDER++, i});
    }
    return true;
}

KindResult text_search(const RepairInput& in, const Deadline& deadline,
                       const RepairSettings& settings, bool checked) {
    TextSearch T;
    T.IN = &in;
    T.DEADLINE = deadline;
    T.MAX_SAVED = settings.MAX_SAVED;
    T.BEHIND = settings.BEHIND;
    T.KEEP_DROPPED = checked;
    probe_begin(*T.MAIN, in);
    probe_begin(*T.TRY, in);
    probe_begin(*T.MET, in);
    push(T, *T.MAIN);
    for (;;) {
        search_round(T);
        if (!T.KEEP_DROPPED || T.BEST != INT32_MAX || T.LIMITED || !resume_dropped(T)) break;
        ++T.ROUND;
    }
    KindResult r;
    r.CODES = T.MAIN->CODES_RUN + T.TRY->CODES_RUN + T.MET->CODES_RUN;
    // Without a check, the end of the file is a weak judge: a branch that reaches it out of
    // step still ends well when its last code reads as END_CODE, about once in the
    // dictionary's size. Each pair a branch puts where a cheaper one also reached the end
    // is one more such try, not evidence: a file cut short would be "repaired" so. So a
    // repair without a check may cost at most one pair more than the cheapest branch that
    // reached the end (a right repair needs that one when its last pair is near the end).
    if (T.BEST != INT32_MAX && !T.FIRST_VERIFIED && T.BEST > T.END_COST + 1) {
        T.BEST = INT32_MAX;
        T.DISTINCT.clear();
    }
    r.CANDIDATES = static_cast<int32_t>(T.DISTINCT.size());
    if (T.BEST == INT32_MAX) {
        r.OUTCOME = T.LIMITED ? RepairOutcome::LIMIT : RepairOutcome::NOT_FOUND;
    } else if (T.DISTINCT.size() > 1) {
        r.OUTCOME = RepairOutcome::TIE;
    } else if (T.LIMITED && !T.FIRST_VERIFIED) {
        r.OUTCOME = RepairOutcome::LIMIT;  // others of its cost not yet seen
    } else {
        r.OUTCOME = RepairOutcome::REPAIRED;
        r.BYTES = std::move(T.FIRST);
        r.CHANGES = T.FIRST_CHANGES;
        r.VERIFIED = T.FIRST_VERIFIED;
    }
    return r;
}

// ---- The bit kind: every bit of the stream where the restore stopped, nearest first,
// each flipped and the restore run from a saved state before it until it is refused, ends,
// or goes on as the unrepaired restore does. A flip only counts when every check verifies.

// Where the unrepaired restore was after a prune of the stream it stopped in.
struct PruneMark {
    int64_t BIT = 0;
    uint64_t DIGEST = 0;
    int64_t LENGTH = 0;
    uint32_t CRC = 0;
    uint32_t REST_CRC = 0;  // of the stream's bytes after it, when the stream ended
};

struct Reference {
    int64_t STREAM_Q = 0;  // where the stream began
    int64_t FURTHEST = 0;  // one past the last byte its restore took or judged
    StreamEnding END;
    std::vector<PruneMark> PRUNES;  // by BIT
    std::vector<int64_t> AT;        // the saved states: before taking each of these bytes
    std::vector<std::unique_ptr<ProbeSave>> SAVED;
};

bool holds_check_tag(std::span<const uint8_t> bytes) {
    // A check's tag, or one flip from it.
    for (size_t i = 0; i + CHECK_TAG.size() <= bytes.size(); ++i) {
        int32_t bits = 0;
        for (size_t k = 0; k < CHECK_TAG.size() && bits <= 1; ++k)
            bits += __builtin_popcount(static_cast<unsigned>(bytes[i + k] ^ CHECK_TAG[k]));
        if (bits <= 1) return true;
    }
    return false;
}

struct BitShared {
    const RepairInput* IN = nullptr;
    const Reference* REF = nullptr;
    Deadline DEADLINE;
    std::atomic<int64_t> NEXT_PIECE{0};  // counting down from the last
    std::atomic<bool> STOP{false};
    std::atomic<int64_t> CODES{0};
    std::mutex LOCK;
    bool FOUND = false;
    std::vector<uint8_t> BYTES;
    std::atomic<bool> LIMITED{false};
    std::exception_ptr FAILED;
};

std::vector<uint8_t> flipped_file(std::span<const uint8_t> bytes, int64_t at, uint8_t mask) {
    std::vector<uint8_t> out(bytes.begin(), bytes.end());
    out[static_cast<size_t>(at)] ^= mask;
    return out;
}

void found_flip(BitShared& B, int64_t at, uint8_t mask) {
    std::vector<uint8_t> bytes = flipped_file(B.IN->BYTES, at, mask);
    if (!verdict_of(bytes).VERIFIED) return;
    const std::lock_guard<std::mutex> held(B.LOCK);
    if (B.FOUND) return;
    B.FOUND = true;
    B.BYTES = std::move(bytes);
    B.STOP = true;
}

// A flip whose restore, after a prune, is where the unrepaired one was: from there it
// decodes the same codes to the same end, so its length and CRC follow from that end's.
// Whether the stream's check then verifies it.
bool check_after_meeting(const Reference& R, const PruneMark& m, const RepairProbe& t) {
    if (!R.END.ENDED) return false;  // the unrepaired restore was refused further on
    const int64_t rest = R.END.LENGTH - m.LENGTH;
    const int64_t length = t.S.LENGTH + rest;
    const uint32_t crc = crc32_combine(t.S.CRC, m.REST_CRC, rest);
    const std::span<const uint8_t> check(R.END.CHECK.data(), static_cast<size_t>(R.END.CHECK_GOT));
    return fit_check(check, static_cast<uint64_t>(length), crc) == CheckFit::VERIFIED;
}

void try_flip(BitShared& B, RepairProbe& t, int64_t at, uint8_t mask) {
    const Reference& R = *B.REF;
    t.S.FLIP_AT = at;
    t.S.FLIP_MASK = mask;
    t.STOP_AT = -1;
    t.STOP_AT_PRUNE = true;
    bool limited = false;
    for (;;) {
        const ProbeStop s = run_until_stop(t, B.DEADLINE, limited);
        if (limited) {
            B.LIMITED = true;  // read only once the workers are done
            B.STOP = true;
            return;
        }
        if (s == ProbeStop::DEAD) return;
        if (s == ProbeStop::WHOLE) {
            found_flip(B, at, mask);
            return;
        }
        // PRUNED: the flipped byte is behind; does it meet the unrepaired restore here?
        if (t.S.Q <= at || t.S.STREAM_Q != R.STREAM_Q) continue;
        const int64_t bit = probe_bit(t.S);
        const auto m = std::lower_bound(R.PRUNES.begin(), R.PRUNES.end(), bit,
                                        [](const PruneMark& p, int64_t b) { return p.BIT < b; });
        if (m == R.PRUNES.end() || m->BIT != bit || m->DIGEST != probe_digest(t)) continue;
        if (check_after_meeting(R, *m, t)) found_flip(B, at, mask);
        return;
    }
}

// One piece: the unrepaired restore from the saved state before it, stopped before each
// byte, and from there each of the byte's eight flips.
void search_piece(BitShared& B, int64_t piece, RepairProbe& m, RepairProbe& t) {
    const Reference& R = *B.REF;
    const int64_t from = R.AT[static_cast<size_t>(piece)];
    const int64_t to = static_cast<size_t>(piece + 1) < R.AT.size()
                           ? R.AT[static_cast<size_t>(piece + 1)]
                           : R.FURTHEST;
    probe_load(m, *R.SAVED[static_cast<size_t>(piece)]);
    m.STOP_AT_PRUNE = false;
    bool limited = false;
    for (int64_t x = from; x < to && !B.STOP; ++x) {
        if (B.DEADLINE.passed()) {
            B.LIMITED = true;
            B.STOP = true;
            return;
        }
        m.STOP_AT = x;
        const ProbeStop s = run_until_stop(m, B.DEADLINE, limited);
        if (limited) {
            B.LIMITED = true;
            B.STOP = true;
            return;
        }
        if (s != ProbeStop::AT_BYTE) return;
        for (int32_t bit = 0; bit < 8 && !B.STOP; ++bit) {
            probe_copy(t, m);
            try_flip(B, t, x, static_cast<uint8_t>(1u << bit));
        }
    }
}

void bit_worker(BitShared& B) {
    try {
        auto m = std::make_unique<RepairProbe>();
        auto t = std::make_unique<RepairProbe>();
        probe_begin(*m, *B.IN);
        probe_begin(*t, *B.IN);
        for (;;) {
            const int64_t piece = B.NEXT_PIECE.fetch_sub(1);
            if (piece < 0 || B.STOP) break;
            search_piece(B, piece, *m, *t);
        }
        B.CODES += m->CODES_RUN + t->CODES_RUN;
    } catch (...) {
        const std::lock_guard<std::mutex> held(B.LOCK);
        if (!B.FAILED) B.FAILED = std::current_exception();
        B.STOP = true;
    }
}

// The unrepaired restore, twice: once to find the stream where it stops, and once more to
// keep its state before each piece of that stream and after each of its prunes.
bool take_reference(const RepairInput& in, const Deadline& deadline, Reference& R,
                    int64_t& codes) {
    auto p = std::make_unique<RepairProbe>();
    bool limited = false;
    probe_begin(*p, in);
    if (run_until_stop(*p, deadline, limited) != ProbeStop::DEAD || limited) return false;
    R.STREAM_Q = p->S.STREAM_Q;
    R.FURTHEST = p->S.FURTHEST;
    R.END = probe_ending(*p);
    // The pieces, nearest first: small ones just before where the restore stopped (a flip
    // is most often a few bytes before the code refused, or in the check judged), larger
    // ones further back.
    const int64_t span = R.FURTHEST - R.STREAM_Q;
    const int64_t piece = std::max(BIT_PIECE, (span + BIT_CHECKPOINTS - 1) / BIT_CHECKPOINTS);
    std::vector<int64_t> at;
    int64_t step = BIT_FIRST_PIECE;
    for (int64_t b = R.FURTHEST - step; b > R.STREAM_Q; b -= step) {
        at.push_back(b);
        step = std::min(step * 4, piece);
    }
    at.push_back(R.STREAM_Q);
    std::reverse(at.begin(), at.end());
    codes += p->CODES_RUN;

    probe_begin(*p, in);
    size_t next = 0;
    p->STOP_AT = at[next];
    p->STOP_AT_PRUNE = true;
    for (;;) {
        const ProbeStop s = run_until_stop(*p, deadline, limited);
        if (limited) return false;
        if (s == ProbeStop::AT_BYTE) {
            R.AT.push_back(p->STOP_AT);
            R.SAVED.push_back(std::make_unique<ProbeSave>());
            probe_save(*p, *R.SAVED.back());
            p->STOP_AT = ++next < at.size() ? at[next] : -1;
        } else if (s == ProbeStop::PRUNED) {
            if (p->S.STREAM_Q == R.STREAM_Q)
                R.PRUNES.push_back({probe_bit(p->S), probe_digest(*p), p->S.LENGTH, p->S.CRC, 0});
        } else {
            break;
        }
    }
    codes += p->CODES_RUN;
    for (PruneMark& m : R.PRUNES)
        m.REST_CRC = R.END.CRC ^ crc32_combine(m.CRC, 0, R.END.LENGTH - m.LENGTH);
    return !R.AT.empty();
}

KindResult bit_search(const RepairInput& in, const Deadline& deadline, int32_t threads) {
    KindResult r;
    Reference R;
    if (!take_reference(in, deadline, R, r.CODES)) {
        r.OUTCOME = deadline.passed() ? RepairOutcome::LIMIT : RepairOutcome::NOT_FOUND;
        return r;
    }
    BitShared B;
    B.IN = &in;
    B.REF = &R;
    B.DEADLINE = deadline;
    B.NEXT_PIECE = static_cast<int64_t>(R.AT.size()) - 1;
    std::vector<std::thread> helpers;
    try {
        for (int32_t i = 1; i < threads; ++i) helpers.emplace_back(bit_worker, std::ref(B));
    } catch (const std::system_error&) {
        // Fewer threads than asked: the search is the same, slower.
    }
    bit_worker(B);
    for (std::thread& h : helpers) h.join();
    if (B.FAILED) std::rethrow_exception(B.FAILED);
    r.CODES += B.CODES;
    if (B.FOUND) {
        r.OUTCOME = RepairOutcome::REPAIRED;
        r.BYTES = std::move(B.BYTES);
        r.CHANGES = 1;
        r.VERIFIED = true;
        r.CANDIDATES = 1;
    } else {
        r.OUTCOME = B.LIMITED ? RepairOutcome::LIMIT : RepairOutcome::NOT_FOUND;
    }
    return r;
}

}  // namespace

const char* repair_kind_name(RepairKind kind) {
    switch (kind) {
        case RepairKind::LF_TO_CRLF:
            return "lf-to-crlf";
        case RepairKind::CRLF_TO_LF:
            return "crlf-to-lf";
        case RepairKind::BIT:
            break;
    }
    return "bit";
}

RepairResult repair_packed(std::span<const uint8_t> packed, const RepairSettings& settings) {
    RepairResult result;
    const Verdict own = verdict_of(packed);
    result.RESTORE_STATUS = own.STATUS;
    result.RESTORE = own.REPORT;
    if (own.WHOLE) {
        result.OUTCOME = RepairOutcome::NOTHING;
        result.BYTES.assign(packed.begin(), packed.end());
        return result;
    }
    const auto limit = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(settings.SECONDS));
    const Deadline deadline{Clock::now() + limit};
    bool limited = false;
    std::optional<KindResult> tie;
    RepairKind tie_kind = RepairKind::BIT;
    const bool checked = holds_check_tag(packed);
    for (const RepairKind kind : {RepairKind::LF_TO_CRLF, RepairKind::CRLF_TO_LF, RepairKind::BIT}) {
        if (kind == RepairKind::BIT && !checked) continue;
        const RepairInput in = repair_input(packed, kind);
        if (kind != RepairKind::BIT && in.SITES.empty()) continue;
        KindResult r = kind == RepairKind::BIT
                           ? bit_search(in, deadline, std::max(settings.THREADS, 1))
                           : text_search(in, deadline, settings, checked);
        result.CODES += r.CODES;
        if (r.OUTCOME == RepairOutcome::REPAIRED) {
            result.OUTCOME = RepairOutcome::REPAIRED;
            result.HAS_KIND = true;
            result.KIND = kind;
            result.CHANGES = r.CHANGES;
            result.VERIFIED = r.VERIFIED;
            result.CANDIDATES = 1;
            result.BYTES = std::move(r.BYTES);
            return result;
        }
        if (r.OUTCOME == RepairOutcome::TIE && !tie) {
            tie = std::move(r);
            tie_kind = kind;
        } else if (r.OUTCOME == RepairOutcome::LIMIT) {
            limited = true;
            if (r.CANDIDATES > 0 && !tie) result.CANDIDATES = r.CANDIDATES;
            if (deadline.passed()) break;  // the time is spent; else it was the room
        }
    }
    if (tie) {
        result.OUTCOME = RepairOutcome::TIE;
        result.HAS_KIND = true;
        result.KIND = tie_kind;
        result.CANDIDATES = tie->CANDIDATES;
    } else if (limited) {
        result.OUTCOME = RepairOutcome::LIMIT;
    } else {
        result.OUTCOME = own.REPORT.damage == FLOSK_DAMAGE_NOT_PACKED ? RepairOutcome::NOT_PACKED
                                                                      : RepairOutcome::NOT_FOUND;
    }
    return result;
}

}  // namespace unflosk
