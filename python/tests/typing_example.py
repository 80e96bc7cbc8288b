"""Every name of the module, used as a program would use it: mypy --strict must pass on
it with the installed stubs, and it runs (test_typing runs both)."""

import io
import os
import sys
import tempfile

import flosk


def main(folder: str) -> None:
    path = os.path.join(folder, "example.txt.pak")
    packed: bytes = flosk.pack(b"hello, hello", threads=1, check=True)
    assert flosk.restore(packed) == b"hello, hello"
    assert flosk.decompress(flosk.compress(bytearray(b"abc"), threads=0, check=False)) == b"abc"

    binary: flosk.FloskFile = flosk.open(path, "wb", threads=2)
    with binary as w:
        written: int = w.write(memoryview(b"line one\nline two\n"))
        w.writelines([b"line three\n"])
        w.flush()
        assert written == 18 and w.tell() == 29
    with flosk.open(path) as r:
        first: bytes = r.readline()
        ahead: bytes = r.peek(1)
        into = bytearray(4)
        count: int = r.readinto(into)
        r.seek(0, io.SEEK_SET)
        lines: list[bytes] = r.readlines()
        assert first == b"line one\n" and ahead and count == 4 and len(lines) == 3
        assert r.readable() and r.seekable() and not r.writable() and r.mode == "rb"
        name = r.name
        assert name == path and r.fileno() >= 0
    text: io.TextIOWrapper = flosk.open(path, "rt", encoding="utf-8", errors="strict", newline=None)
    with text as t:
        assert [line.rstrip("\n") for line in t] == ["line one", "line two", "line three"]
    with flosk.open(path, "at", encoding="utf-8") as a:
        a.write("line four\n")
    mode: str = "r" if os.path.exists(path) else "w"
    either = flosk.open(path, mode)
    either.close()
    with flosk.FloskFile(path, "rb") as f:
        assert f.read(4) + f.read1(4) == b"line one"[:8]
    with flosk.FloskFile(io.BytesIO(), "w", threads=0, check=False) as f:
        f.write(b"x")

    compressor = flosk.FloskCompressor(threads=1, check=True)
    stream: bytes = compressor.compress(b"abc") + compressor.flush()
    decompressor = flosk.FloskDecompressor()
    restored: bytes = decompressor.decompress(stream + b"after", max_length=10)
    restored += decompressor.flush()
    done: bool = decompressor.eof and not decompressor.needs_input
    unused: bytes = decompressor.unused_data
    assert restored == b"abc" and done and unused == b"after", (restored, done, unused)
    assert flosk.FloskDecompressor().flush() == b""

    flosk.pack_file(path, os.path.join(folder, "twice.pak"), threads=1, check=False)
    flosk.restore_file(os.path.join(folder, "twice.pak"), io.BytesIO(), salvage=False)
    try:
        flosk.restore(b"not packed at all, and long enough to be judged so: " * 4)
    except flosk.DamagedStream as e:
        where: tuple[int, int, str] = (e.byte, e.bit, e.reason)
        salvaged: bytes | None = e.salvaged
        assert where and salvaged is not None
    fixed: flosk.Repair = flosk.repair(packed.replace(b"\n", b"\r\n"), limit=10.0, threads=1)
    kind: str | None = fixed.kind
    counts: tuple[int, bool, int] = (fixed.changes, fixed.verified, fixed.candidates)
    assert fixed.data == packed and kind is None and counts == (0, False, 0)
    version: str = flosk.__version__
    assert version and "open" in flosk.__all__


if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as folder:
        main(sys.argv[1] if len(sys.argv) > 1 else folder)
