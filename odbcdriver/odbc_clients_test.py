"""The DBF folder driver through unixODBC, as isql and python3-pyodbc use it.

The driver is registered in a temporary odbcinst.ini (ODBCSYSINI), never system-wide. Every
change made through ODBC is read back with dbfsql, which opens the files itself. Exits 77
(skipped) when unixODBC's isql or pyodbc is not installed.
"""

import argparse
import datetime
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

try:
    import pyodbc
except ImportError:
    pyodbc = None

ARGS = None
DRIVER = "DBF Folder Test"

# One table per dialect: (dialect, table, CREATE TABLE columns, an index or None).
DIALECTS = [
    ("dBaseIII", "d3", "id numeric(5,0), name char(12)", None),
    ("dBaseIV", "d4", "id numeric(5,0), name char(12), note memo", "d4_id on d4 (id)"),
    ("dBaseV", "d5", "id numeric(5,0), name char(12)", None),
    ("dBaseVII", "d7", "id integer, name char(12), born date", "d7_id on d7 (id)"),
    ("FoxPro2", "fp", "id numeric(5,0), name char(12), note memo", "fp_id on fp (id)"),
    ("VisualFoxPro", "vfp", "id integer, name char(12), stamp datetime", None),
    ("HiPerSix", "hs", "id numeric(5,0), name char(12)", None),
]


def dbfsql(folder, *statements, dialect=None):
    cmd = [ARGS.dbfsql, "-m", "csv", "--bail"]
    if dialect:
        cmd += ["--dialect", dialect]
    cmd += [folder, *statements]
    run = subprocess.run(cmd, capture_output=True, text=True)
    if run.returncode != 0:
        raise AssertionError(f"dbfsql {statements}: {run.stderr}")
    return run.stdout.replace("\r\n", "\n")


class DriverTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="dbfodbc")
        self.ini = os.path.join(self.tmp, "ini")
        os.mkdir(self.ini)
        os.environ["ODBCSYSINI"] = self.ini
        os.environ["ODBCINI"] = os.path.join(self.ini, "odbc.ini")
        subprocess.run([ARGS.register, ARGS.driver, DRIVER], check=True, capture_output=True)
        self.folder = os.path.join(self.tmp, "data")
        os.mkdir(self.folder)
        for dialect, table, columns, index in DIALECTS:
            statements = [f"create table {table} ({columns})",
                          f"insert into {table} (id, name) values (1, 'Ann')",
                          f"insert into {table} (id, name) values (2, 'Bob')"]
            if index:
                statements.append(f"create index {index}")
            dbfsql(self.folder, *statements, dialect=dialect)
        self.conn_str = f"DRIVER={{{DRIVER}}};DBQ={self.folder}"

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def connect(self, extra="", autocommit=False):
        return pyodbc.connect(self.conn_str + extra, autocommit=autocommit)

    def isql(self, script, conn_str=None):
        return subprocess.run(["isql", "-b", "-v", "-d|", "-k", conn_str or self.conn_str],
                              input=script, capture_output=True, text=True)

    def test_pyodbc_lists_tables_columns_and_tags_of_every_dialect(self):
        with self.connect() as c:
            cur = c.cursor()
            tables = sorted(t.table_name for t in cur.tables())
            self.assertEqual(tables, sorted(t for _, t, _, _ in DIALECTS))
            self.assertEqual([t.table_name for t in cur.tables(table="d_")], ["d3", "d4", "d5", "d7"])
            for _, table, columns, index in DIALECTS:
                with self.subTest(table=table):
                    listed = [(r.column_name, r.ordinal_position)
                              for r in cur.columns(table=table)]
                    wanted = [(col.split()[0], i + 1) for i, col in enumerate(columns.split(", "))]
                    self.assertEqual(listed, wanted)
                    tags = [(s.index_name, s.column_name) for s in cur.statistics(table)
                            if s.index_name]
                    if index:
                        self.assertEqual(tags, [(index.split()[0].upper(), "id")])
                    else:
                        self.assertEqual(tags, [])
            types = {r.data_type: r.column_size for r in cur.getTypeInfo(pyodbc.SQL_VARCHAR)}
            self.assertEqual(types, {pyodbc.SQL_VARCHAR: 254})

    def test_pyodbc_select_with_parameters_gives_typed_values(self):
        dbfsql(self.folder, "update d7 set born = '1990-05-01' where id = 1")
        with self.connect() as c:
            cur = c.cursor()
            rows = cur.execute("select id, name, born from d7 where id = ? or name = ? order by id",
                               1, "Bob").fetchall()
            self.assertEqual([tuple(r) for r in rows],
                             [(1, "Ann", datetime.date(1990, 5, 1)), (2, "Bob", None)])
            self.assertEqual([d[0] for d in cur.description], ["id", "name", "born"])
            # A '?' inside a literal is text, not a marker.
            row = cur.execute("select '?' || name from d3 where id = ?", 2).fetchone()
            self.assertEqual(row[0], "?Bob")

    def test_pyodbc_changes_commit_and_rollback_are_seen_by_dbfsql(self):
        long_note = "x" * 5000
        with self.connect() as c:
            cur = c.cursor()
            cur.execute("insert into fp (id, name, note) values (?, ?, ?)", 3, "Cé", long_note)
            self.assertEqual(cur.rowcount, 1)
            cur.execute("update fp set name = ? where id = ?", "Bea", 2)
            self.assertEqual(cur.rowcount, 1)
            cur.execute("delete from fp where id = ?", 1)
            c.commit()
            cur.execute("insert into fp (id, name) values (9, 'Gone')")
            cur.execute("delete from fp")
            c.rollback()
        out = dbfsql(self.folder, "select id, name, length(note) from fp order by id")
        self.assertEqual(out, "id,name,length(note)\n2,Bea,\n3,Cé,5000\n")

    def test_autocommit_writes_each_statement_at_once(self):
        with self.connect(autocommit=True) as c:
            c.cursor().execute("insert into d4 (id, name) values (?, ?)", 7, "Eve")
            # Visible to another process before this connection closes.
            self.assertIn("7,Eve", dbfsql(self.folder, "select id, name from d4"))

    def test_engine_errors_reach_the_application_with_their_text(self):
        with self.connect() as c:
            with self.assertRaises(pyodbc.Error) as e:
                c.cursor().execute("select * from nosuch")
            self.assertIn("no such table: nosuch", str(e.exception))
        cases = [
            (";Bogus=1", 'Unknown option "Bogus"'),
            (";TrimLongText=perhaps", 'Invalid value "perhaps" for option "TrimLongText"'),
            (";Direct=False", 'The option "Direct" is not accepted by this driver'),
        ]
        for extra, message in cases:
            with self.subTest(extra=extra):
                with self.assertRaises(pyodbc.Error) as e:
                    self.connect(extra)
                self.assertIn(message, str(e.exception))
        missing = os.path.join(self.tmp, "missing")
        with self.assertRaises(pyodbc.Error) as e:
            pyodbc.connect(f"DRIVER={{{DRIVER}}};DBQ={missing}")
        self.assertIn(f'"{missing}" is not a valid path', str(e.exception))
        self.assertFalse(os.path.exists(missing))

    def test_isql_lists_tables_and_runs_statements(self):
        run = self.isql("help\nhelp d7\n")
        self.assertEqual(run.returncode, 0, run.stderr + run.stdout)
        for table in ("d3", "d4", "d5", "d7", "fp", "vfp", "hs"):
            self.assertIn(f"|{table}|TABLE|", run.stdout)
        self.assertIn("|d7|born|91|DATE|", run.stdout)
        run = self.isql("insert into hs (id, name) values (5, 'Fay')\n"
                        "select name from hs where id = 5\n")
        self.assertEqual(run.returncode, 0, run.stderr + run.stdout)
        self.assertIn("Fay", run.stdout)
        self.assertIn("5,Fay", dbfsql(self.folder, "select id, name from hs"))

    def test_isql_connects_by_data_source_name(self):
        with open(os.environ["ODBCINI"], "w") as ini:
            ini.write(f"[folder]\nDriver = {DRIVER}\nDBQ = {self.folder}\n")
        run = subprocess.run(["isql", "-b", "-v", "-d|", "folder"], input="select name from d3\n",
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr + run.stdout)
        self.assertIn("Ann", run.stdout)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--dbfsql", required=True)
    parser.add_argument("--register", required=True)
    ARGS, rest = parser.parse_known_args()
    if pyodbc is None or shutil.which("isql") is None or shutil.which("odbcinst") is None:
        print("skipped: unixODBC's isql/odbcinst or python3-pyodbc is not installed "
              "(tools/setup.sh test installs them)")
        sys.exit(77)
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
