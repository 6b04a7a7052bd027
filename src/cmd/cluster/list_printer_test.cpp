/*
 * Pins the exact text that PrintClusterList writes for each kind of output name, by collecting the
 * stream into one string and comparing it whole. A table of cases covers the column formats, JSON
 * and YAML with the shared rows. A second test prints the same rows as a single JSON array through
 * the object writer and demands identical bytes from the row-by-row path. The last test fixes what
 * comes out when there are no rows.
 */
#include "cmd/cluster/list_printer.h"

#include <gtest/gtest.h>

#include "json/value.h"

namespace cluster {
namespace {

// PrintClusterList consumes its vector, so the rows come in by const reference and a copy is
// handed on; this lets kRows serve every case. The lambda appends because the printer may call the
// stream many times for one output.
std::string Print(const std::vector<ClusterRow>& rows, const std::string& output) {
  std::string text;
  PrintClusterList(rows, output, [&](std::string_view s) { text += s; });
  return text;
}

// The second row has empty texts and no labels, so each format shows how it writes them: blanks in
// the table, "" in JSON and YAML, {} for the labels. The first row gives zone before app, while
// the expected JSON and YAML list app first.
const std::vector<ClusterRow> kRows = {
    {"wc-1", "ns1", "running", "1/1", "2/2", "v1.30.1+b.1", "v1.30.1---b.1",
     {{"zone", "a"}, {"app", "x"}}},
    {"wc-22", "ns2", "creating", "", "0/0", "", "", {}},
};

TEST(ListPrinterTest, Formats) {
  // A column is as wide as its longest cell, heading included, plus two blanks: NAME is padded to
  // the five characters of wc-22. The last column is padded too, so the trailing blanks are part
  // of the comparison.
  const std::string table =
      "  NAME   NAMESPACE  STATUS    CONTROLPLANE  WORKERS  KUBERNETES   KUBERNETESRELEASE  \n"
      "  wc-1   ns1        running   1/1           2/2      v1.30.1+b.1  v1.30.1---b.1      \n"
      "  wc-22  ns2        creating                0/0                                      \n";
  struct Case {
    std::string output, want;
  } cases[] = {
      {"", table},
      {"table", table},
      // Only the exact lower-case words select the object writer.
      {"JSON", table},
      {"listtable",
       "  NAME:                 wc-1, wc-22\n"
       "  NAMESPACE:            ns1, ns2\n"
       "  STATUS:               running, creating\n"
       "  CONTROLPLANE:         1/1, \n"
       "  WORKERS:              2/2, 0/0\n"
       "  KUBERNETES:           v1.30.1+b.1, \n"
       "  KUBERNETESRELEASE:    v1.30.1---b.1, \n"},
      {"json",
       "[\n"
       "  {\n"
       "    \"name\": \"wc-1\",\n"
       "    \"namespace\": \"ns1\",\n"
       "    \"status\": \"running\",\n"
       "    \"controlplane\": \"1/1\",\n"
       "    \"workers\": \"2/2\",\n"
       "    \"kubernetes\": \"v1.30.1+b.1\",\n"
       "    \"kubernetesrelease\": \"v1.30.1---b.1\",\n"
       "    \"labels\": {\n"
       "      \"app\": \"x\",\n"
       "      \"zone\": \"a\"\n"
       "    }\n"
       "  },\n"
       "  {\n"
       "    \"name\": \"wc-22\",\n"
       "    \"namespace\": \"ns2\",\n"
       "    \"status\": \"creating\",\n"
       "    \"controlplane\": \"\",\n"
       "    \"workers\": \"0/0\",\n"
       "    \"kubernetes\": \"\",\n"
       "    \"kubernetesrelease\": \"\",\n"
       "    \"labels\": {}\n"
       "  }\n"
       "]"},
      {"yaml",
       "- name: wc-1\n"
       "  namespace: ns1\n"
       "  status: running\n"
       "  controlplane: 1/1\n"
       "  workers: 2/2\n"
       "  kubernetes: v1.30.1+b.1\n"
       "  kubernetesrelease: v1.30.1---b.1\n"
       "  labels:\n"
       "      app: x\n"
       "      zone: a\n"
       "- name: wc-22\n"
       "  namespace: ns2\n"
       "  status: creating\n"
       "  controlplane: \"\"\n"
       "  workers: 0/0\n"
       "  kubernetes: \"\"\n"
       "  kubernetesrelease: \"\"\n"
       "  labels: {}\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Print(kRows, c.output), c.want) << "output " << c.output;
  }
}

// Row by row, JSON and YAML are what the object writer gives the whole list,
// whatever the texts hold.
TEST(ListPrinterTest, RowByRowAsTheWholeList) {
  // Texts that need quotes or escapes: line breaks, a leading dash, control characters, an empty
  // label key, and words YAML could take for a boolean, a number or null. The line breaks also
  // test the JSON path, which indents a row by replacing the breaks in its text. That works
  // because JSON escapes a break inside a string, so only breaks of the layout are replaced.
  const std::vector<ClusterRow> rows = {
      {"a\nb", "ns: x", "- dash", "\"q\"", "#", "true", "0x1F", {{"multi", "line\none\n"}, {"k: v", "'"}}},
      {"\u00e9\u202e", "\x01\x7f", "", " lead", "trail ", "~", "null", {{"", ""}, {"[", "{}"}}},
      {"wc-3", "ns", "running", "1/1", "2/2", "v1", "v1---r", {}},
  };
  // The members are set in the same order as RowDocument sets them, since the order shows in the
  // text compared below.
  json::Value list = json::Value::Array();
  for (const ClusterRow& r : rows) {
    json::Value row = json::Value::Object();
    for (auto [k, v] : {std::pair{"name", &r.Name}, {"namespace", &r.Namespace}, {"status", &r.Status},
                        {"controlplane", &r.ControlPlaneCount}, {"workers", &r.WorkerCount},
                        {"kubernetes", &r.K8sVersion}, {"kubernetesrelease", &r.KR}}) {
      row.Set(k, *v);
    }
    json::Value labels = json::Value::Object();
    for (const auto& [k, v] : r.Labels) labels.Set(k, v);
    row.Set("labels", std::move(labels));
    list.push_back(std::move(row));
  }
  for (const std::string format : {"json", "yaml"}) {
    std::string whole;
    // The list is passed without a move because both formats need it.
    component::NewObjectWriter([&](std::string_view s) { whole += s; }, format, list)->Render();
    EXPECT_EQ(Print(rows, format), whole) << format;
  }
}

TEST(ListPrinterTest, NoRows) {
  // JSON ends without a line break, as it does with rows, while the empty YAML list has one. The
  // table still prints its heading, each column then being as wide as its name.
  EXPECT_EQ(Print({}, "json"), "[]");
  EXPECT_EQ(Print({}, "yaml"), "[]\n");
  EXPECT_EQ(Print({}, ""),
            "  NAME  NAMESPACE  STATUS  CONTROLPLANE  WORKERS  KUBERNETES  KUBERNETESRELEASE  \n");
}

}  // namespace
}  // namespace cluster
