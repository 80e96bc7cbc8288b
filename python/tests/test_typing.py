"""The stubs: mypy --strict passes on typing_example.py, which uses every name of the
module, and the example runs. mypy is this interpreter's (python -m mypy) or the one on
PATH, checking against this interpreter's packages; without one the test is skipped with
a message, unless FLOSK_REQUIRE_MYPY=1 (as scripts/check_python.sh sets it): then it fails."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "typing_example.py")


def mypy_command():
    try:
        import mypy  # noqa: F401
        return [sys.executable, "-m", "mypy"]
    except ImportError:
        pass
    found = shutil.which("mypy")
    if found is not None:
        return [found]
    if os.environ.get("FLOSK_REQUIRE_MYPY") == "1":
        raise AssertionError("FLOSK_REQUIRE_MYPY=1, but there is no mypy (apt-get install mypy)")
    raise unittest.SkipTest("mypy is not installed (apt-get install mypy): the stubs are not checked")


class Stubs(unittest.TestCase):
    def test_mypy_strict_passes_on_an_example_that_uses_every_name(self):
        command = mypy_command()
        with tempfile.TemporaryDirectory() as cache:
            done = subprocess.run(command + ["--strict", "--python-executable", sys.executable,
                                             "--cache-dir", cache, "--no-error-summary", EXAMPLE],
                                  capture_output=True, text=True, cwd=cache)
        self.assertEqual((done.returncode, done.stdout), (0, ""), done.stderr)

    def test_mypy_sees_the_type_each_mode_gives(self):
        command = mypy_command()
        with tempfile.TemporaryDirectory() as folder:
            wrong = os.path.join(folder, "wrong.py")
            with open(wrong, "w") as f:
                f.write("import io\nimport flosk\n"
                        "a: io.TextIOWrapper = flosk.open('x.pak', 'rb')\n"
                        "b: flosk.FloskFile = flosk.open('x.pak', 'wt')\n")
            done = subprocess.run(command + ["--strict", "--python-executable", sys.executable,
                                             "--cache-dir", folder, "--no-error-summary", wrong],
                                  capture_output=True, text=True, cwd=folder)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertEqual([line.split(":")[1] for line in done.stdout.splitlines()], ["3", "4"])

    def test_the_example_runs(self):
        with tempfile.TemporaryDirectory() as folder:
            subprocess.run([sys.executable, EXAMPLE, folder], check=True)


if __name__ == "__main__":
    unittest.main()
