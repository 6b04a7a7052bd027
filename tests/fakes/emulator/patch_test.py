import unittest

from emulator.patch import PatchError, json_patch, merge_patch, strategic_merge


class MergePatchTest(unittest.TestCase):
    def test_cases(self):
        # (target, patch, result): the worked examples of the merge-patch rules
        cases = [
            ({"a": "b"}, {"a": "c"}, {"a": "c"}),
            ({"a": "b"}, {"b": "c"}, {"a": "b", "b": "c"}),
            ({"a": "b"}, {"a": None}, {}),
            ({"a": "b", "b": "c"}, {"a": None}, {"b": "c"}),
            ({"a": ["b"]}, {"a": "c"}, {"a": "c"}),
            ({"a": "c"}, {"a": ["b"]}, {"a": ["b"]}),
            ({"a": {"b": "c"}}, {"a": {"b": "d", "c": None}}, {"a": {"b": "d"}}),
            ({"a": [{"b": "c"}]}, {"a": [1]}, {"a": [1]}),
            (["a", "b"], ["c", "d"], ["c", "d"]),
            ({"a": "b"}, ["c"], ["c"]),
            ({"e": None}, {"a": 1}, {"e": None, "a": 1}),
            ({}, {"a": {"bb": {"ccc": None}}}, {"a": {"bb": {}}}),
        ]
        for target, patch, want in cases:
            with self.subTest(target=target, patch=patch):
                self.assertEqual(merge_patch(target, patch), want)


class JSONPatchTest(unittest.TestCase):
    DOC = {"spec": {"replicas": 1, "pools": [{"name": "a"}, {"name": "b"}]},
           "metadata": {"labels": {"x/y": "1"}}}

    def test_operations(self):
        cases = [
            ([{"op": "replace", "path": "/spec/replicas", "value": 3}], ("spec", "replicas"), 3),
            ([{"op": "add", "path": "/spec/pools/-", "value": {"name": "c"}}],
             ("spec", "pools"), [{"name": "a"}, {"name": "b"}, {"name": "c"}]),
            ([{"op": "add", "path": "/spec/pools/0", "value": {"name": "z"}}],
             ("spec", "pools"), [{"name": "z"}, {"name": "a"}, {"name": "b"}]),
            ([{"op": "remove", "path": "/spec/pools/0"}], ("spec", "pools"), [{"name": "b"}]),
            ([{"op": "test", "path": "/spec/replicas", "value": 1},
              {"op": "replace", "path": "/spec/replicas", "value": 2}], ("spec", "replicas"), 2),
            ([{"op": "copy", "from": "/spec/replicas", "path": "/spec/copy"}], ("spec", "copy"),
             1),
            ([{"op": "move", "from": "/spec/replicas", "path": "/spec/moved"}], ("spec",),
             {"moved": 1, "pools": [{"name": "a"}, {"name": "b"}]}),
            ([{"op": "replace", "path": "/metadata/labels/x~1y", "value": "2"}],
             ("metadata", "labels"), {"x/y": "2"}),
        ]
        for ops, where, want in cases:
            with self.subTest(ops=ops):
                out = json_patch(self.DOC, ops)
                for k in where:
                    out = out[k]
                self.assertEqual(out, want)
        self.assertEqual(self.DOC["spec"]["replicas"], 1, "the input is left alone")

    def test_failures(self):
        cases = [
            ([{"op": "test", "path": "/spec/replicas", "value": 2}], "test failed"),
            ([{"op": "replace", "path": "/spec/missing", "value": 2}], "missing"),
            ([{"op": "remove", "path": "/spec/pools/5"}], "out of range"),
            ([{"op": "add", "path": "/nope/x", "value": 1}], "missing path"),
            ([{"op": "frob", "path": "/spec"}], "Unexpected kind"),
            ({"op": "add"}, "cannot unmarshal"),
        ]
        for ops, text in cases:
            with self.subTest(ops=ops):
                with self.assertRaises(PatchError) as ctx:
                    json_patch(self.DOC, ops)
                self.assertIn(text, str(ctx.exception))


class StrategicMergeTest(unittest.TestCase):
    def test_cases(self):
        base = {"containers": [{"name": "a", "image": "1", "ports": [{"containerPort": 80}]},
                               {"name": "b", "image": "1"}], "keep": 1}
        cases = [
            ({"containers": [{"name": "a", "image": "2"}]},
             {"containers": [{"name": "a", "image": "2", "ports": [{"containerPort": 80}]},
                             {"name": "b", "image": "1"}], "keep": 1}),
            ({"containers": [{"name": "b", "$patch": "delete"}]},
             {"containers": [{"name": "a", "image": "1", "ports": [{"containerPort": 80}]}],
              "keep": 1}),
            ({"$setElementOrder/containers": [{"name": "a"}], "keep": None},
             {"containers": base["containers"]}),
            ({"containers": [{"name": "c", "image": "3"}], "$retainKeys": ["containers"]},
             {"containers": base["containers"] + [{"name": "c", "image": "3"}]}),
            ({"$patch": "replace", "only": True}, {"only": True}),
        ]
        for patch, want in cases:
            with self.subTest(patch=patch):
                self.assertEqual(strategic_merge(base, patch), want)
        self.assertEqual(strategic_merge({"list": ["x", "y", "z"]},
                                         {"$deleteFromPrimitiveList/list": ["x"]}),
                         {"list": ["y", "z"]})


if __name__ == "__main__":
    unittest.main()
