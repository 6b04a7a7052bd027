import unittest

from emulator import errors
from emulator.apply import field_set, from_fields_v1, merge, to_fields_v1

CM = {"apiVersion": "v1", "kind": "ConfigMap", "metadata": {"name": "c", "namespace": "n"}}


def config(**members):
    return dict(CM, **members)


def apply(live, cfg, manager="a", force=False):
    return merge(live, cfg, manager, force, "v1", "2026-01-01T00:00:00Z")


def owners(obj):
    return {e["manager"]: from_fields_v1(e["fieldsV1"]) for e in obj["metadata"]["managedFields"]}


class ApplyTest(unittest.TestCase):
    def test_field_sets(self):
        cfg = config(data={"k": "v", "e": {}}, metadata={"name": "c", "labels": {"x": "1"},
                                                         "uid": "u"}, items=[1, 2])
        paths = field_set(cfg)
        self.assertEqual(paths, {("data", "k"), ("data", "e"), ("metadata", "labels", "x"),
                                 ("items",)})
        self.assertEqual(from_fields_v1(to_fields_v1(paths)), paths)
        self.assertEqual(to_fields_v1({("data", "k")}), {"f:data": {"f:k": {}}})
        self.assertNotIn(("status", "x"), field_set(config(status={"x": 1}), with_status=False))

    def test_create_update_and_give_up_fields(self):
        first = apply(None, config(data={"k": "v", "old": "1"}))
        self.assertEqual(first["data"], {"k": "v", "old": "1"})
        self.assertEqual(first["metadata"]["name"], "c")
        self.assertEqual(owners(first), {"a": {("data", "k"), ("data", "old")}})
        # A field the applier no longer sends goes, unless another applier owns it too.
        second = apply(first, config(data={"k": "w"}))
        self.assertEqual(second["data"], {"k": "w"})
        both = apply(apply(first, config(data={"old": "1"}), manager="b"), config(data={"k": "w"}))
        self.assertEqual(both["data"], {"k": "w", "old": "1"})
        # The last of a section's fields takes the emptied section with it.
        self.assertNotIn("data", apply(first, config(metadata={"name": "c", "labels": {"l": "1"}})))

    def test_conflicts_and_force(self):
        live = apply(None, config(data={"k": "v"}))
        with self.assertRaises(errors.APIError) as e:
            apply(live, config(data={"k": "other"}), manager="b")
        self.assertEqual(e.exception.code, 409)
        self.assertEqual(e.exception.message, 'Apply failed with 1 conflict: conflict with "a": .data.k')
        self.assertEqual(e.exception.details["causes"][0]["field"], ".data.k")
        # The same value is shared ownership, not a conflict.
        shared = apply(live, config(data={"k": "v"}), manager="b")
        self.assertEqual(owners(shared), {"a": {("data", "k")}, "b": {("data", "k")}})
        forced = apply(live, config(data={"k": "other"}), manager="b", force=True)
        self.assertEqual(forced["data"], {"k": "other"})
        self.assertEqual(owners(forced), {"b": {("data", "k")}})


if __name__ == "__main__":
    unittest.main()
