"""Tests of flosk with fsspec, Dask and pandas: the compression "flosk" registered for the
suffix .pak, read and written through fsspec, and a tree of packed files read by a Dask
bag on the default scheduler, the threaded one and a distributed LocalCluster.

They need fsspec, dask, distributed and pandas (Debian's python3-fsspec, python3-dask,
python3-distributed and python3-pandas, in a venv made with --system-site-packages).
Where those cannot be imported the tests are skipped with a message, unless
FLOSK_REQUIRE_FSSPEC=1 (as scripts/check_python.sh sets it for Debian's python3): then
they fail."""

import importlib
import io
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

import flosk

REQUIRED = os.environ.get("FLOSK_REQUIRE_FSSPEC") == "1"


def need(module):
    try:
        return importlib.import_module(module)
    except ImportError as e:
        if REQUIRED:
            raise AssertionError(f"FLOSK_REQUIRE_FSSPEC=1, but {module} cannot be imported: {e}") from e
        raise unittest.SkipTest(f"{module} cannot be imported here ({e}); "
                                "Debian's python3 with python3-fsspec, python3-dask, python3-distributed "
                                "and python3-pandas runs these tests") from e


def lines_of(name, count):
    return [f"{name} line {i}: {'x' * (i % 37)}\n" for i in range(count)]


class Tree(unittest.TestCase):
    """A tree of packed text files, tree/**/*.pak, two levels deep."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.root = os.path.join(self.folder.name, "tree")
        self.lines = []
        for i, sub in enumerate(["a", "a/b", "c", "c/d/e"]):
            folder = os.path.join(self.root, sub)
            os.makedirs(folder, exist_ok=True)
            for j in range(3):
                lines = lines_of(f"{sub}/{j}", 500 + 100 * i + j)
                with flosk.open(os.path.join(folder, f"part{j}.txt.pak"), "wt", encoding="utf-8") as f:
                    f.writelines(lines)
                self.lines += lines
        # Not packed, and not taken by the pattern.
        with open(os.path.join(self.root, "README.txt"), "w") as f:
            f.write("not packed\n")

    def run_script(self, body):
        """Runs body as a script of its own in the tree's folder: its stdout, or a failure
        with its stderr."""
        script = os.path.join(self.folder.name, "script.py")
        with open(script, "w") as f:
            f.write(textwrap.dedent(body))
        done = subprocess.run([sys.executable, script], cwd=self.folder.name, capture_output=True, text=True,
                              timeout=600)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout


class Fsspec(Tree):
    def setUp(self):
        self.fsspec = need("fsspec")
        super().setUp()

    def test_the_compression_is_registered_for_pak(self):
        from fsspec.compression import compr
        from fsspec.utils import infer_compression
        self.assertIs(compr["flosk"], flosk.FloskFile)
        self.assertEqual(infer_compression("x.txt.pak"), "flosk")
        self.assertEqual(infer_compression("X.TXT.PAK".lower()), "flosk")

    def test_registered_whether_fsspec_is_imported_before_flosk_or_after(self):
        for order in ("import flosk, fsspec", "import fsspec, flosk", "import flosk; import fsspec.compression"):
            with self.subTest(order):
                out = self.run_script(f"""
                    {order}
                    import sys
                    from fsspec.compression import compr
                    print(compr["flosk"] is flosk.FloskFile, sys.modules["fsspec.utils"].compressions["pak"])
                """)
                self.assertEqual(out, "True flosk\n")

    def test_fsspec_reads_and_writes_through_floskfile(self):
        path = os.path.join(self.root, "a", "part0.txt.pak")
        expected = "".join(lines_of("a/0", 500))
        for compression in ("infer", "flosk"):
            with self.subTest(compression):
                with self.fsspec.open(path, "rt", compression=compression, encoding="utf-8") as f:
                    self.assertEqual(f.read(), expected)
                with self.fsspec.open(path, "rb", compression=compression) as f:
                    self.assertEqual(f.readline(), expected.splitlines(keepends=True)[0].encode())
        written = os.path.join(self.folder.name, "new.txt.pak")
        with self.fsspec.open(written, "wt", compression="infer", encoding="utf-8") as f:
            f.write(expected)
        with open(written, "rb") as f:
            self.assertEqual(flosk.restore(f.read()), expected.encode())
        memory = "memory://x/y.pak"
        with self.fsspec.open(memory, "wb", compression="infer") as f:
            f.write(b"in memory")
        with self.fsspec.open(memory, "rb", compression="infer") as f:
            self.assertEqual(f.read(), b"in memory")

    def test_pandas_reads_a_packed_csv(self):
        pandas = need("pandas")
        path = os.path.join(self.folder.name, "table.csv.pak")
        with flosk.open(path, "wt", encoding="utf-8") as f:
            f.write("name,value\n" + "".join(f"n{i},{i * i}\n" for i in range(1000)))
        with flosk.open(path, "rb") as f:
            table = pandas.read_csv(f)
        self.assertEqual((len(table), int(table["value"].sum())), (1000, sum(i * i for i in range(1000))))
        with flosk.open(path, "rt", encoding="utf-8") as f:
            table = pandas.read_csv(f)
        self.assertEqual(list(table.columns), ["name", "value"])


DASK_COUNT = """
    import flosk  # before anything else: the default scheduler's processes import this script
    import dask
    import dask.bag

    def main():
        bag = dask.bag.read_text("tree/**/*.pak", compression="flosk")
        print(bag.npartitions, bag.count().compute(SCHEDULER), bag.map(len).sum().compute(SCHEDULER))

    if __name__ == "__main__":
        main()
"""

# The workers are processes that import this script's modules as they start: flosk is
# imported below the guard, so that only preload makes them import it (without it a
# worker fails to read the task, "Compression type flosk not supported", and the
# computation waits for ever).
DASK_CLUSTER = """
    import dask.bag
    from distributed import Client, LocalCluster

    if __name__ == "__main__":
        import flosk
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                          preload=["flosk"]) as cluster, Client(cluster) as client:
            bag = dask.bag.read_text("tree/**/*.pak", compression="infer")
            print(bag.npartitions, bag.count().compute(), bag.map(len).sum().compute())
"""


class Dask(Tree):
    def setUp(self):
        need("fsspec")
        need("dask.bag")
        super().setUp()
        self.expected = f"12 {len(self.lines)} {sum(len(line) for line in self.lines)}\n"

    def test_a_bag_on_the_default_scheduler_from_a_script(self):
        self.assertEqual(self.run_script(DASK_COUNT.replace("SCHEDULER", "")), self.expected)

    def test_a_bag_on_the_threaded_scheduler(self):
        import dask.bag
        bag = dask.bag.read_text(os.path.join(self.root, "**", "*.pak"), compression="flosk")
        self.assertEqual(sorted(bag.compute(scheduler="threads")), sorted(self.lines))
        self.assertEqual(self.run_script(DASK_COUNT.replace("SCHEDULER", "scheduler='threads'")), self.expected)

    def test_a_bag_on_a_local_cluster_whose_workers_import_flosk(self):
        need("distributed")
        self.assertEqual(self.run_script(DASK_CLUSTER), self.expected)


if __name__ == "__main__":
    unittest.main()
