"""The debug summaries at the host boundary: arguments by keyword, engine values handed back."""

import os
import tempfile
import unittest

from tarnvale._engine.shared import context_vars as cv
from tarnvale._engine.shared.debug import collect, feature_fetch
from tarnvale._engine.shared.debug.types import DebugLevel, DebugStage
from tarnvale._engine.shared.feature_name_resolver import (
    FeatureNameResolver,
    build_resolver_from_output_dict,
)
from tarnvale._engine.shared.summaries import client_response, compile_tree, temporal


class DebugSummariesBoundaryTest(unittest.TestCase):
    def setUp(self):
        cv.reset_context_vars()

    def tearDown(self):
        cv.reset_context_vars()

    def test_client_payload_takes_debug_mode_by_keyword_only(self):
        collect.add_output_data("query_sql", "SELECT 1", stage=DebugStage.OUTPUT,
                                level=DebugLevel.INFO, for_client_response=True)
        data = cv.get_output_data()
        self.assertEqual(client_response.build_client_response(data, debug_mode=False),
                         {"query_sql": "SELECT 1"})
        self.assertEqual(list(client_response.build_client_response(data, debug_mode=True))[-1],
                         "debug_logs")
        with self.assertRaises(TypeError):
            client_response.build_client_response(data, False)

    def test_trace_records_reach_the_request_and_are_found_by_name(self):
        token = collect.cv_debug_mode.set(True)
        try:
            cv.set_output_data_stack("r")
            feature_fetch.record_load_features(("A", "B"), loaded=["A"], skipped_already_present=[],
                                               skipped_unnamed=[], keys_after=1, caller="c")
            data = cv.get_output_data()
            entry = data["r"]["feature_fetch__trace"][0]
            self.assertEqual((entry["requested"], entry["reference"]), (["A", "B"], "r"))
            self.assertEqual(len(feature_fetch.trace_entries_for_lookup(data, "r", "B")), 1)
        finally:
            collect.cv_debug_mode.reset(token)

    def test_resolver_and_documents(self):
        resolver = FeatureNameResolver()
        self.assertEqual(resolver.resolve("X"), "`X`")
        self.assertEqual(resolver.resolve("X", markdown=False), "X")
        self.assertEqual(build_resolver_from_output_dict({}, "default").glossary_markdown(),
                         "# Feature glossary\n\n(no UNNAMED features in this scope)\n")
        self.assertEqual(compile_tree.generate_compile_tree_md(None),
                         "# Compile tree\n\n(step_index not available)\n")
        with tempfile.TemporaryDirectory() as d:
            temporal.write_temporal_summaries({"default": {"inference_rounds": []}},
                                              namespace="default", summary_dir=d)
            self.assertEqual(os.listdir(d), ["_inference_rounds.md"])


if __name__ == "__main__":
    unittest.main()
