"""python3 -m flosk [-d] [-c] [-k] [-f] [FILE...]: packs and restores as ``flosk`` does with
those options, through the module's restorer and packer, as ``python3 -m gzip`` does
through gzip.

FILE is packed into FILE.pak, or with -d FILE.pak restored to FILE (FILE finds FILE.pak);
the input is removed after success unless -c or -k. With no FILE, or -, standard input
goes to standard output. Each output goes to a temporary file beside it, renamed to it
only when complete, so an error, damage or an interrupt leaves nothing partial. Messages
go to standard error as "flosk: NAME: what", with the library's words for damage; the
exit status is 0, 1 for an error (which wins) or 2 for a damaged stream.
"""

import errno
import os
import signal
import stat
import sys

from . import _flosk
from ._outcome import create_temporary, failed

USAGE = """\
Usage: python3 -m flosk [OPTIONS] [FILE...]
Packs each FILE into FILE.pak, or restores it with -d, through the module flosk.
With no FILE, or when FILE is -, reads standard input and writes standard output.

  -d, --decompress  restore FILE.pak to FILE (FILE finds FILE.pak)
  -c, --stdout      write to standard output; keep the input
  -k, --keep        keep the input (removed after success otherwise)
  -f, --force       overwrite outputs; pack a .pak name; use a terminal;
                    follow symbolic links; take linked and set-ID files
  -h, --help        this text

Exit status: 0 success, 1 an error, 2 a damaged stream.
"""

SHORT = {"d": "decompress", "c": "stdout", "k": "keep", "f": "force", "h": "help"}
LONG = {"decompress": "decompress", "unpack": "decompress", "stdout": "stdout",
        "to-stdout": "stdout", "keep": "keep", "force": "force", "help": "help"}
SUFFIX = ".pak"
STDIN_NAME, STDOUT_NAME = "(stdin)", "(stdout)"
PIECE = 1 << 20  # packed or restored bytes handled at a time


class Refused(Exception):
    """One FILE cannot be handled: the message, after "flosk: "."""


class Ended(BaseException):
    """SIGTERM or SIGHUP: the run ends as by the signal, once its temporary file is gone."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def say(text):
    try:
        sys.stderr.write(f"flosk: {text}\n")
        sys.stderr.flush()
    except OSError:
        pass


def parse(args):
    """(options, files), or raises Refused with the message for a wrong option."""
    options, files, ended = set(), [], False
    for a in args:
        if ended or a == "-" or not a.startswith("-"):
            files.append(a)
        elif a == "--":
            ended = True
        elif a.startswith("--"):
            typed = a[2:]
            names = sorted({v for k, v in LONG.items() if k.startswith(typed)}) if typed else []
            exact = LONG.get(typed)
            if exact is None and len(names) != 1:
                if len(names) > 1:
                    raise Refused(f"option {a} is ambiguous (--{', --'.join(names)})")
                raise Refused(f"unknown option {a}")
            options.add(exact or names[0])
        else:
            for c in a[1:]:
                if c not in SHORT:
                    raise Refused(f"unknown option -{c}")
                options.add(SHORT[c])
    return options, files


def has_suffix(name):
    return name[-len(SUFFIX):].lower() == SUFFIX


def unpacked_name(name):
    """NAME for NAME.pak (any case), "" when there is none."""
    if not has_suffix(name):
        return ""
    base = name[:-len(SUFFIX)]
    return "" if not base or base.endswith("/") else base


def exists(name):
    try:
        os.lstat(name)
        return True
    except OSError:
        return False


def packed_name_for(name):
    """The packed file that -d means by name: itself, or name.pak (name.PAK) when only that
    exists, as gzip finds name.gz."""
    if exists(name) or has_suffix(name):
        return name
    for suffix in (".pak", ".PAK"):
        if exists(name + suffix):
            return name + suffix
    return name


def fail(name, error, detail=""):
    code = error.errno if isinstance(error, OSError) else error
    text = os.strerror(code) if code else str(error)
    if code == errno.EFBIG:
        text = f"the file size limit was reached ({text})"
    raise Refused(f"{name}: {detail + ': ' if detail else ''}{text}")


def refusal(st, force, name_kept, through_link):
    """Why a file of this kind is not taken ("" when it is): removing the name of a hard
    link, a set-ID program or a sticky file after packing it loses what only that name or
    those bits meant, and a FIFO's data would be gone once read."""
    mode = st.st_mode
    if stat.S_ISDIR(mode):
        return "is a symbolic link to a directory" if through_link else "is a directory"
    if stat.S_ISFIFO(mode):
        return "" if name_kept else "is a FIFO"
    for test, what in ((stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"),
                       (stat.S_ISSOCK, "a socket")):
        if test(mode):
            return f"is {what}"
    if not stat.S_ISREG(mode):
        return "is not a regular file"
    if force or name_kept:
        return ""
    if st.st_nlink > 1:
        others = st.st_nlink - 1
        return f"has {others} other link{'s' if others > 1 else ''}"
    if mode & stat.S_ISUID:
        return "is set-user-ID"
    if mode & stat.S_ISGID:
        return "is set-group-ID"
    if mode & stat.S_ISVTX:
        return "has the sticky bit set"
    return ""


class Input:
    def __init__(self, path, force, name_kept):
        self.owned = path != "-"
        if not self.owned:
            self.name, self.fd = STDIN_NAME, 0
            self.st = os.fstat(0)
            return
        self.name = path
        try:
            seen = os.lstat(path)
            through_link = stat.S_ISLNK(seen.st_mode)
            if through_link:
                if not (force or name_kept):
                    raise Refused(f"{path}: is a symbolic link -- ignored")
                seen = os.stat(path)
        except OSError as e:
            fail(path, e)
        why = refusal(seen, force, name_kept, through_link)
        if why:
            raise Refused(f"{path}: {why} -- ignored")
        # Anything but a FIFO opens without waiting, so that a name switched to a FIFO
        # meanwhile cannot hold the run; the file is judged again once open.
        flags = os.O_RDONLY | os.O_CLOEXEC
        if not stat.S_ISFIFO(seen.st_mode):
            flags |= os.O_NONBLOCK
        if not through_link:
            flags |= os.O_NOFOLLOW
        try:
            self.fd = os.open(path, flags)
        except OSError as e:
            fail(path, e)
        self.st = os.fstat(self.fd)
        if (self.st.st_dev, self.st.st_ino) != (seen.st_dev, seen.st_ino):
            self.close()
            raise Refused(f"{path}: was replaced while it was opened -- ignored")
        if flags & os.O_NONBLOCK:
            os.set_blocking(self.fd, True)

    def regular(self):
        return stat.S_ISREG(self.st.st_mode)

    def close(self):
        if self.owned and self.fd >= 0:
            os.close(self.fd)
        self.fd = -1


class Output:
    """Standard output, an existing device or FIFO written in place, or a temporary file
    beside the target, renamed to it only once complete."""

    def __init__(self, target, source, force):
        self.target, self.temp, self.owned = target, None, False
        if target is None:
            self.fd, self.name, self.kind = 1, STDOUT_NAME, "stdout"
            return
        self.name = target
        try:
            here = os.stat(target)
        except FileNotFoundError:
            here = None if not exists(target) else os.lstat(target)  # a dangling link is taken
        except OSError as e:
            fail(target, e)
        if here is not None and stat.S_ISDIR(here.st_mode):
            fail(target, errno.EISDIR)
        if (here is not None and stat.S_ISREG(here.st_mode) and source.fd >= 0
                and (here.st_dev, here.st_ino) == (source.st.st_dev, source.st.st_ino)):
            raise Refused(f"{source.name}: the output would be the input itself")
        if here is not None and not stat.S_ISREG(here.st_mode) and not stat.S_ISLNK(here.st_mode):
            self.kind = "in place"
            try:
                self.fd = os.open(target, os.O_WRONLY | os.O_CLOEXEC)
            except OSError as e:
                fail(target, e)
            self.owned = True
            if stat.S_ISREG(os.fstat(self.fd).st_mode):
                raise Refused(f"{target}: was replaced while it was opened; not written")
            return
        if here is not None and not force:
            raise Refused(f"{target}: already exists; not overwritten (use -f)")
        self.kind = "temporary"
        folder = os.path.dirname(target) or "."
        try:
            self.temp, self.fd = create_temporary(folder, ".flosk-", 0o600)
        except OSError as e:
            fail(target, e, "cannot create a temporary file beside it")
        self.owned = True

    def terminal(self):
        return os.isatty(self.fd)

    def write(self, data):
        view = memoryview(data)
        while view:
            try:
                n = os.write(self.fd, view)
            except OSError as e:
                fail(self.name, e)
            view = view[n:]

    def commit(self, like, force):
        """Gives the temporary file the input's owner, group, mode and times (0666 less the
        umask for standard input) and renames it to the target, never over an existing one
        without force."""
        if self.kind != "temporary":
            return
        if like is not None:
            # As gzip keeps them: root gives both ids, anyone else the group, when they
            # belong to it; neither is an error when refused. The mode comes after, since
            # a change of owner may clear bits of it.
            try:
                os.fchown(self.fd, like.st_uid, like.st_gid)
            except OSError:
                try:
                    os.fchown(self.fd, -1, like.st_gid)
                except OSError:
                    pass
            mode = like.st_mode & 0o777
        else:
            umask = os.umask(0)
            os.umask(umask)
            mode = 0o666 & ~umask
        try:
            os.fchmod(self.fd, mode)
            if like is not None:
                try:
                    os.utime(self.fd, ns=(like.st_atime_ns, like.st_mtime_ns))
                except OSError:
                    pass  # a courtesy: a file system may refuse them
            os.fsync(self.fd)
        except OSError as e:
            fail(self.target, e)
        fd, self.fd, self.owned = self.fd, -1, False
        try:
            os.close(fd)
        except OSError as e:
            fail(self.target, e)
        try:
            if force:
                os.replace(self.temp, self.target)
            else:
                # A hard link refuses an existing target where a rename would replace it.
                os.link(self.temp, self.target, follow_symlinks=False)
                os.unlink(self.temp)
        except FileExistsError:
            raise Refused(f"{self.target}: already exists; not overwritten (use -f)") from None
        except OSError as e:
            fail(self.target, e)
        self.temp = None

    def discard(self):
        if self.owned and self.fd >= 0:
            os.close(self.fd)
        self.fd, self.owned = -1, False
        if self.temp is not None:
            try:
                os.unlink(self.temp)
            except OSError:
                pass
            self.temp = None


def read_piece(source):
    try:
        return os.read(source.fd, PIECE)
    except OSError as e:
        fail(source.name, e)


def pack_into(source, output):
    """Packs all of source into output; returns the input bytes packed."""
    packer = _flosk.Packer(0, False)
    while True:
        data = read_piece(source)
        status, packed = packer.run(data, not data)
        if status == _flosk.ERROR:
            raise Refused(f"{source.name}: {failed(packer.report())}")
        output.write(packed)
        if not data:
            return packer.report()["consumed"]


def restore_into(source, output):
    """Restores all of source into output (None: tested, written nowhere); returns the
    status and the report."""
    restorer = _flosk.Restorer()
    status = _flosk.MORE
    while status == _flosk.MORE:
        data = read_piece(source)
        while True:
            status, restored = restorer.run(data, PIECE, not data)
            data = b""
            if output is not None:
                output.write(restored)
            if status != _flosk.MORE or (len(restored) < PIECE and restorer.pending == 0):
                break
    report = restorer.report()
    if status == _flosk.ERROR:
        raise Refused(f"{source.name}: {failed(report)}")
    return status, report


def count(n):
    return f"{n} byte{'' if n == 1 else 's'}"


def pack_file(path, options):
    force = "force" in options
    from_stdin = path == "-"
    if not from_stdin and has_suffix(path) and not force:
        raise Refused(f"{path}: already has the .pak suffix; left unchanged (-f packs it anyway)")
    source = Input(path, force, "stdout" in options)
    output = None
    try:
        output = Output(None if "stdout" in options or from_stdin else path + SUFFIX, source, force)
        if output.kind != "temporary" and output.terminal() and not force:
            raise Refused("refusing to write packed data to a terminal (-f forces it)")
        pack_into(source, output)
        output.commit(None if from_stdin else source.st, force)
    finally:
        if output is not None:
            output.discard()
        source.close()
    if output.kind == "temporary" and not from_stdin and "keep" not in options and source.regular():
        remove(path)
    return False


def restore_file(path, options):
    force = "force" in options
    from_stdin = path == "-"
    to_stdout = "stdout" in options or from_stdin
    target = None
    if not to_stdout:
        target = unpacked_name(path)
        if not target and has_suffix(path):
            raise Refused(f"{path}: nothing before the .pak suffix to name the output; write to "
                          "standard output with -c")
        if not target:
            raise Refused(f"{path}: the name does not end in .pak; write to standard output with -c")
    source = Input(path, force, "stdout" in options)
    output = None
    try:
        if os.isatty(source.fd) and not force:
            raise Refused("refusing to read packed data from a terminal (-f forces it)")
        output = Output(target, source, force)
        status, report = restore_into(source, output)
        if status == _flosk.DAMAGED and not report["sound"]:
            kept = count(report["restored"])
            if output.kind == "temporary" or report["damage"] == _flosk.DAMAGE_NOT_PACKED:
                tail = "nothing written"
            else:
                tail = f"the {kept} before it went to {'standard output' if to_stdout else target}"
            say(f"{source.name}: {report['message']}; {tail}")
            return True
        output.commit(None if from_stdin else source.st, force)
    finally:
        if output is not None:
            output.discard()
        source.close()
    if report["message"]:
        say(f"{source.name}: {report['message']}")  # a warning: padding, or bytes after the last check
    if status == _flosk.OK and output.kind == "temporary" and not from_stdin and "keep" not in options \
            and source.regular():
        remove(path)
    return status == _flosk.DAMAGED


def remove(path):
    try:
        os.unlink(path)
    except OSError as e:
        fail(path, e, "cannot remove it")


def end_by(signum):
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)


def main(args=None):
    args = sys.argv[1:] if args is None else args
    try:
        options, files = parse(args)
    except Refused as e:
        say(str(e))
        sys.stderr.write("Try 'python3 -m flosk --help' for more information.\n")
        return 1
    if "help" in options:
        sys.stdout.write(USAGE)
        return 0
    # Written into a closed pipe, the run ends by SIGPIPE as a C program's would.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)

    def ending(signum, frame):
        raise Ended(signum)

    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, ending)
    error = damaged = False
    handle = restore_file if "decompress" in options else pack_file
    try:
        for path in files or ["-"]:
            try:
                if handle is restore_file and path != "-":
                    path = packed_name_for(path)
                damaged |= handle(path, options)
            except Refused as e:
                say(str(e))
                error = True
            except MemoryError:
                say(f"{STDIN_NAME if path == '-' else path}: out of memory")
                error = True
    except KeyboardInterrupt:
        end_by(signal.SIGINT)
        raise
    except Ended as e:
        end_by(e.signum)
        raise SystemExit(128 + e.signum) from None
    return 1 if error else 2 if damaged else 0


if __name__ == "__main__":
    sys.exit(main())
