#!/usr/bin/env bash
# Builds the benchmark corpora into a folder (default build/corpora):
#   headers.bin     50 MiB of C and C++ headers: those of the toolchain's own packages
#                   (libc6-dev, linux-libc-dev, libstdc++-12-dev) in sorted path order,
#                   repeated to the size (a 12-bit dictionary remembers nothing that far back)
#   exec.bin        50 MiB of ELF files of coreutils, libc6, binutils and gcc-12, likewise
#   repetitive.bin  32 MiB of log-like lines from a fixed generator, with long repeats
#   random.bin      20 MiB from a seeded extendable-output hash (incompressible)
# and MANIFEST: the size and sha256 of each corpus, then the files each one was built from,
# each with its own sha256.
# Only packages that every build of the project needs feed the corpora, so installing
# anything else leaves them as they are; the same packages give the same bytes: lists are
# sorted bytewise, generators are seeded. Benchmarks print each corpus's sha256 prefix.
set -euo pipefail

out=${1:-build/corpora}
mkdir -p "$out"
export LC_ALL=C

corpus_size=$((50 * 1024 * 1024))
exec_file_max=$((4 * 1024 * 1024))  # larger ELF files are left out, so no one file dominates
header_packages=(libc6-dev linux-libc-dev libstdc++-12-dev)
exec_packages=(coreutils libc6 binutils gcc-12)
for p in "${header_packages[@]}" "${exec_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
        { echo "corpora.sh: package $p is not installed (apt-get install $p)" >&2; exit 1; }
done

# Takes paths on stdin and prints, in order, those whose total stays within $1 bytes; files
# larger than $2 bytes (if given) are skipped, and with $3 = elf only ELF files are taken.
pick_files() { python3 -c "$pick_files_py" "$@"; }
pick_files_py='
import os, sys
limit = int(sys.argv[1])
file_max = int(sys.argv[2]) if len(sys.argv) > 2 else limit
elf_only = len(sys.argv) > 3 and sys.argv[3] == "elf"
total = 0
for path in sys.stdin.read().splitlines():
    try:
        if os.path.islink(path) or not os.path.isfile(path):
            continue
        size = os.path.getsize(path)
        if size == 0 or size > file_max:
            continue
        if elf_only:
            with open(path, "rb") as f:
                if f.read(4) != b"\x7fELF":
                    continue
    except OSError:
        continue
    if total + size > limit:
        break
    total += size
    print(path)
'

# Concatenates the files named in list $1, again and again, into exactly $corpus_size
# bytes of $2.
concat_to_size() {
    local list=$1 dest=$2
    [[ -s $list ]] || { echo "corpora.sh: no files for $dest" >&2; exit 1; }
    python3 - "$list" "$dest" "$corpus_size" <<'PY'
import sys
paths = open(sys.argv[1]).read().splitlines()
size = int(sys.argv[3])
with open(sys.argv[2], "wb") as out:
    left = size
    while left > 0:
        for path in paths:
            data = open(path, "rb").read()[:left]
            out.write(data)
            left -= len(data)
            if left == 0:
                break
PY
}

dpkg -L "${header_packages[@]}" | grep '^/usr/include/' | sort -u |
    pick_files "$corpus_size" >"$out/headers.list"
concat_to_size "$out/headers.list" "$out/headers.bin"

dpkg -L "${exec_packages[@]}" | sort -u | pick_files "$corpus_size" "$exec_file_max" elf >"$out/exec.list"
concat_to_size "$out/exec.list" "$out/exec.bin"

python3 - "$out/repetitive.bin" <<'EOF'
import sys
# xorshift64*, fixed seed: the same bytes on every system and Python version.
state = 0x9E3779B97F4A7C15
def rnd(n):
    global state
    state ^= state >> 12; state ^= (state << 25) & 0xFFFFFFFFFFFFFFFF; state ^= state >> 27
    return (((state * 0x2545F4914F6CDD1D) & 0xFFFFFFFFFFFFFFFF) >> 32) % n
levels = ["INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR"]
paths = ["/api/v1/items/", "/api/v1/users/", "/static/img/", "/health", "/api/v2/orders/"]
size = 32 * 1024 * 1024
parts, total, t = [], 0, 0
while total < size:
    t += rnd(5)
    if rnd(50) == 0:  # a block of earlier lines again, as logs repeat whole stanzas
        back = parts[-(1 + rnd(min(len(parts), 400))):] if parts else []
        line = "".join(back[:50])
    elif rnd(200) == 0:  # a long run of one byte
        line = chr(ord("a") + rnd(26)) * (100 + rnd(4000)) + "\n"
    else:
        line = "2026-12-%02d %02d:%02d:%02d %-5s worker-%d %s%d status=%d bytes=%d\n" % (
            1 + t // 86400 % 28, t // 3600 % 24, t // 60 % 60, t % 60, levels[rnd(len(levels))],
            rnd(8), paths[rnd(len(paths))], rnd(1000), [200, 200, 200, 404, 500][rnd(5)],
            rnd(100000))
    parts.append(line)
    total += len(line)
data = "".join(parts).encode()[:size]
open(sys.argv[1], "wb").write(data)
EOF

python3 - "$out/random.bin" <<'EOF'
import hashlib, sys
open(sys.argv[1], "wb").write(hashlib.shake_256(b"unflosk random corpus").digest(20 * 1024 * 1024))
EOF

{
    for c in headers exec repetitive random; do
        printf '%s.bin %s %s\n' "$c" "$(stat -c %s "$out/$c.bin")" \
            "$(sha256sum "$out/$c.bin" | cut -d' ' -f1)"
    done
    echo
    echo "headers.bin files:"
    xargs -d '\n' sha256sum <"$out/headers.list"
    echo
    echo "exec.bin files:"
    xargs -d '\n' sha256sum <"$out/exec.list"
} >"$out/MANIFEST"
rm -f "$out/headers.list" "$out/exec.list"
head -4 "$out/MANIFEST"
