#!/usr/bin/env python3
"""Packs a file into the format with a plain LZW coder, for the bundled sample.

Codes are written lowest bit first at the current width (9 bits to begin with);
WIDEN_CODE (257) goes out before the first code that does not fit. When the
dictionary reaches RESET_AT entries the coder sends PRUNE_CODE (258) twice: the
first prune keeps the entries used since the start, the second finds no uses and
empties the dictionary, so both sides start again from code 259 with 9-bit codes,
and the first code after it makes no entry. The stream ends with END_CODE (256).

usage: make_sample.py INPUT OUTPUT
"""
import sys

END_CODE, WIDEN_CODE, PRUNE_CODE, FIRST_CODE = 256, 257, 258, 259
RESET_AT = 2048


class BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.bits = 0

    def put(self, code, width):
        self.acc |= code << self.bits
        self.bits += width
        while self.bits >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.bits -= 8

    def finish(self):
        if self.bits:
            self.out.append(self.acc & 0xFF)
        return bytes(self.out)


def pack(data):
    w = BitWriter()
    width = 9

    def send(code):
        nonlocal width
        while code >= (1 << width):
            w.put(WIDEN_CODE, width)
            width += 1
        w.put(code, width)

    table = {}
    nxt = FIRST_CODE
    cur = data[0]
    for byte in data[1:]:
        if (cur, byte) in table:
            cur = table[(cur, byte)]
            continue
        send(cur)
        # The decoder makes this entry one code later, under the same number.
        table[(cur, byte)] = nxt
        nxt += 1
        if nxt - FIRST_CODE >= RESET_AT:
            send(PRUNE_CODE)
            width = 9
            send(PRUNE_CODE)
            width = 9
            table = {}
            nxt = FIRST_CODE
        cur = byte
    send(cur)
    send(END_CODE)
    return w.finish()


def main():
    data = open(sys.argv[1], "rb").read()
    if not data:
        sys.exit("make_sample.py: an empty file cannot be packed")
    open(sys.argv[2], "wb").write(pack(data))


if __name__ == "__main__":
    main()
