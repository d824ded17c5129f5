"""What a new user copies from the README works: the Python example runs with the interpreter the
build was made for and prints the SQL and the coded error it promises; the entry documents its
call, and an error shows its code and message wherever it is printed."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

from tarnvale._engine.components.orchestrator import query_tv_helper
from tarnvale._engine.shared.exceptions import ApplicationException, UserException

SOURCE_DIR = os.environ.get("TV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


def readme():
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
        return f.read()


class ReadmeTest(unittest.TestCase):
    def test_the_python_example_runs_as_the_readme_says(self):
        blocks = re.findall(r"```python\n(.*?)```", readme(), re.S)
        self.assertEqual(len(blocks), 1)
        # The command the README gives names the interpreter file that the build was made with.
        self.assertIn('PYTHONPATH=build/python "$(cat .deps/python313)"', readme())
        deps = os.path.join(SOURCE_DIR, ".deps", "python313")
        if os.path.exists(deps):
            with open(deps, encoding="utf-8") as f:
                self.assertTrue(os.path.samefile(f.read().strip(), sys.executable))
        with tempfile.TemporaryDirectory() as home:
            script = os.path.join(home, "example.py")
            with open(script, "w", encoding="utf-8") as f:
                f.write(blocks[0])
            env = dict(os.environ, HOME=home, TV_LOG_LEVEL="off")
            run = subprocess.run([sys.executable, script], capture_output=True, text=True,
                                 env=env, timeout=120, cwd=home)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("/* START_OF_QUERY reference: default */", run.stdout)
        self.assertIn('AS "TOTAL"', run.stdout)
        self.assertRegex(run.stdout, r"\nREGISTRY-FEATURE-MISSING: Feature 'PRICE' is not defined")

    def test_the_entry_documents_its_call(self):
        doc = query_tv_helper.__doc__
        for needed in ("query, language, emitter", "reset_context_vars()", "cv_user_context.set",
                       '["data"]["default"]["query_sql"]', "UserException"):
            self.assertIn(needed, doc)

    def test_errors_show_their_code_and_message(self):
        for cls in (UserException, ApplicationException):
            err = cls("SOME-CODE", "what went wrong")
            self.assertEqual(str(err), "SOME-CODE: what went wrong")
            self.assertEqual(repr(err), f"{cls.__name__}('SOME-CODE', 'what went wrong')")


if __name__ == "__main__":
    unittest.main()
