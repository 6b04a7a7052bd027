/*
 * Renders a cluster's object tree as an aligned text table, preceded by a one-row summary in the
 * full description. Printer walks the tree depth first and turns objects and their conditions into
 * rows of six cells; Table collects the rows, measures them and only then writes. Branch drawing
 * travels down the recursion as a raw prefix of kMid and kLast marks, which PrintPrefix converts
 * for display row by row. The current time is passed in, so all ages in one output share a
 * reference point.
 */
#include "cmd/cluster/get_printer.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "cmd/cluster/colors.h"
#include "log/log.h"

namespace cluster {
namespace {

// The marks and their replacements in PrintPrefix are all two columns wide, so swapping one for
// another keeps the tree aligned.
constexpr std::string_view kMid = "├─";
constexpr std::string_view kLast = "└─";
constexpr std::string_view kPipe = "│ ";
constexpr std::string_view kFiller = "          ";
constexpr size_t kMaxMessage = 100;

// Condition types for which "True" is bad news.
bool NegativePolarity(std::string_view type) {
  // Matched exactly; a type outside this list counts as positive, with "True" shown in green.
  static constexpr std::string_view kTypes[] = {"Paused",      "Deleting",    "RollingOut", "ScalingUp",
                                                "ScalingDown", "Remediating", "Updating",   "UpdatesAvailable"};
  return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

using Row = std::array<std::string, 6>;

// Left-aligned columns two blanks apart, every cell padded to its column's
// width; a cell with line breaks spans several lines. The widths come from
// every row first; then the lines are written one by one, never held whole.
class Table {
 public:
  void Add(Row r) { rows_.push_back(std::move(r)); }
  void Write(const component::Stream& to) const {
    // These views point into the strings of rows_, which must not change while this runs.
    std::vector<std::array<std::vector<std::string_view>, 6>> split(rows_.size());
    std::array<size_t, 6> width{};
    for (size_t i = 0; i < rows_.size(); ++i) {
      for (size_t c = 0; c < 6; ++c) {
        split[i][c] = base::Split(rows_[i][c], "\n");
        // A cell with several lines counts by its widest line.
        for (std::string_view line : split[i][c]) width[c] = std::max(width[c], component::DisplayWidth(line));
      }
    }
    component::PieceWriter out(to);
    bool first = true;
    for (size_t i = 0; i < rows_.size(); ++i) {
      // The row is as tall as its tallest cell; shorter cells give empty, fully padded text on the
      // remaining lines.
      size_t height = 1;
      for (const auto& cell : split[i]) height = std::max(height, cell.size());
      for (size_t l = 0; l < height; ++l) {
        // Breaks go between lines and not after the last one, which Run ends itself.
        if (!first) out.Text("\n");
        first = false;
        for (size_t c = 0; c < 6; ++c) {
          if (c > 0) out.Text("  ");
          std::string_view text = l < split[i][c].size() ? split[i][c][l] : std::string_view();
          out.Text(text);
          // The column width is the maximum over these same lines, so the unsigned subtraction
          // cannot wrap.
          out.Blanks(width[c] - component::DisplayWidth(text));
        }
      }
    }
  }

 private:
  std::vector<Row> rows_;
};

std::string ReplaceAllButLast(std::string_view s, std::string_view mark, std::string_view with) {
  // The mark must occur in s. PrintPrefix ensures this by testing the suffix before it calls.
  size_t last = s.rfind(mark);
  std::string head = base::ReplaceAll(s.substr(0, last), mark, with);
  return head + std::string(s.substr(last));
}

// The cells of one condition, not yet coloured. The colour points to one of the shared constants,
// so it stays valid after the function that chose it returns.
struct RowValues {
  const Color* color;
  std::string since, status, severity, reason, message;
};

// Texts from the server are shown escaped: names, statuses and reasons on
// one line, messages with their own lines kept.
std::string OneLine(std::string_view s) { return base::EscapeTerminalLine(s); }

RowValues GetCond(const std::optional<tree::V1Beta1Condition>& c, base::Time now) {
  // Even an absent condition needs a colour, because callers dereference the pointer without a
  // check.
  if (!c) return {&Gray(), "", "", "", "", ""};
  const Color* color = &Gray();
  if (c->status == "True") {
    color = &Green();
  } else if (c->status == "False" || c->status == "Unknown") {
    // Severity counts only for a "False" or "Unknown" status: "Error" is red, "Warning" yellow,
    // anything else white.
    color = c->severity == "Error" ? &Red() : c->severity == "Warning" ? &Yellow() : &White();
  }
  std::string message = c->message;
  // Cut before escaping, so the cut cannot fall inside an escape. A message of 120 bytes keeps its
  // first 100, followed by " ...".
  if (message.size() > kMaxMessage) message = base::Sprintf("%s ...", message.substr(0, kMaxMessage));
  return {color,
          Since(now.Sub(c->last_transition_time)),
          OneLine(c->status),
          OneLine(c->severity),
          OneLine(c->reason),
          base::EscapeTerminal(message)};
}

RowValues GetV1Beta2Cond(const tree::Condition& c, bool positive, base::Time now) {
  const Color* color = &Gray();
  if (c.status == "True") {
    // The colour follows the meaning, not the word: "True" for "Paused" arrives with positive
    // false and turns red, while "False" turns green.
    color = positive ? &Green() : &Red();
  } else if (c.status == "False") {
    color = positive ? &Red() : &Green();
  } else if (c.status == "Unknown") {
    color = &Yellow();
  }
  return {color, Since(now.Sub(c.last_transition_time)), OneLine(c.status), "", OneLine(c.reason),
          base::EscapeTerminal(c.message)};
}

// Builds the display name, which also serves as the sort key among siblings. A group with items
// "a, b, c" becomes "3 Machines...", a virtual object shows its name alone, and others show kind
// and name, after the meta name if there is one.
std::string GetName(const tree::Object& o) {
  if (tree::IsGroupObject(&o)) {
    return base::Sprintf("%d Machines...", base::Split(tree::GetGroupItems(&o), ", ").size());
  }
  if (tree::IsVirtualObject(&o)) return OneLine(o.Name());
  static const Color bold({kBold});
  std::string name = base::Sprintf("%s/%s", OneLine(o.Kind()), bold.Sprint(OneLine(o.Name())));
  std::string meta = OneLine(tree::GetMetaName(&o));
  // Bold ends with code 22, which switches off bold alone, so the gray around it lasts to the end
  // of the name.
  if (!meta.empty()) name = base::Sprintf("%s - %s", meta, Gray().Sprint(name));
  return name;
}

class Printer {
 public:
  Printer(const tree::ObjectTree& t, base::Time now) : t_(t), now_(now) {}

  void Run(const component::Stream& out, const tree::ObjectPtr& root) {
    table_.Add({"NAME", "READY", "SEVERITY", "REASON", "SINCE", "MESSAGE"});
    // With a null root the table holds just its header row.
    if (root) Inner("", *root);
    table_.Write(out);
    out("\n");
  }

 private:
  // Adds the object's row, then its conditions, then its children. The prefix holds the
  // unconverted marks from the root down and is empty for the root itself.
  void Inner(const std::string& prefix, const tree::Object& obj) {
    RowValues v = GetCond(tree::GetV1Beta1ReadyCondition(&obj), now_);
    std::string name = GetName(obj);
    std::string message = v.message;
    if (tree::IsGroupObject(&obj)) {
      name = White().Add(kBold).Sprint(name);
      // Must outlive items, whose views point into it.
      std::string all = OneLine(tree::GetGroupItems(&obj));
      std::vector<std::string_view> items = base::Split(all, ", ");
      // Items "a, b, c" give "See a, b, ..."; two or fewer are listed in full.
      message = items.size() > 2 ? Gray().Sprint(base::Sprintf("See %s, ...", base::Join(std::vector<std::string_view>(
                                                                                             items.begin(), items.begin() + 2),
                                                                                         ", ")))
                                 : Gray().Sprint(base::Sprintf("See %s", base::Join(items, ", ")));
    }
    // Comes after the group styling so that the mark stands in front of the finished name.
    if (obj.IsDeleted()) name = base::Sprintf("%s %s", Red().Sprint("!! DELETED !!"), name);
    table_.Add({Gray().Sprint(PrintPrefix(prefix)) + name, v.color->Sprint(v.status), v.color->Sprint(v.severity),
                v.color->Sprint(v.reason), v.since, message});

    // Fetched before the conditions are added, because their rows carry a vertical line only when
    // children follow below them.
    std::vector<tree::ObjectPtr> children = t_.GetObjectsByParent(obj.UID());
    if (tree::IsShowConditionsObject(&obj)) {
      std::string_view pipe = children.empty() ? "  " : kPipe;
      if (t_.options().V1Beta1) {
        ShowV1Beta1Conditions(prefix, pipe, obj);
      } else {
        ShowOtherConditions(prefix, pipe, obj);
      }
    }

    std::vector<std::pair<std::string, const tree::Object*>> sorted;
    sorted.reserve(children.size());
    // The name is computed once per child instead of in each comparison. The raw pointers stay
    // valid because children still holds the objects.
    for (const tree::ObjectPtr& c : children) sorted.emplace_back(GetName(*c), c.get());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < sorted.size(); ++i) {
      // The raw mark is passed on: rows further down turn kMid into a vertical line and kLast into
      // blanks.
      Inner(prefix + std::string(i + 1 == sorted.size() ? kLast : kMid), *sorted[i].second);
    }
  }

  static std::string ConditionPrefix(std::string_view prefix, std::string_view pipe, size_t i, size_t n) {
    return PrintPrefix(std::string(prefix) + std::string(pipe) + std::string(kFiller) +
                       std::string(i + 1 == n ? kLast : kMid));
  }

  void ShowV1Beta1Conditions(std::string_view prefix, std::string_view pipe, const tree::Object& obj) {
    std::vector<tree::V1Beta1Condition> conds;
    if (const auto& all = obj.V1Beta1Conditions()) {
      for (const auto& c : *all) {
        // Filtering comes before the rows are numbered, so the last condition that remains gets
        // the closing mark.
        if (c.type != "Ready") conds.push_back(c);
      }
    }
    // Stable, so conditions of equal type keep their given order.
    std::stable_sort(conds.begin(), conds.end(), [](const auto& a, const auto& b) { return a.type < b.type; });
    for (size_t i = 0; i < conds.size(); ++i) {
      RowValues v = GetCond(conds[i], now_);
      table_.Add({Gray().Sprint(ConditionPrefix(prefix, pipe, i, conds.size())) + Cyan().Sprint(OneLine(conds[i].type)),
                  v.color->Sprint(v.status), v.color->Sprint(v.severity), v.color->Sprint(v.reason), v.since,
                  v.message});
    }
  }

  void ShowOtherConditions(std::string_view prefix, std::string_view pipe, const tree::Object& obj) {
    const auto& all = obj.Conditions();
    if (!all) return;
    for (size_t i = 0; i < all->size(); ++i) {
      const tree::Condition& c = (*all)[i];
      RowValues v = GetV1Beta2Cond(c, !NegativePolarity(c.type), now_);
      std::string cond_prefix = ConditionPrefix(prefix, pipe, i, all->size());
      // Split here and not left to Table, so that continuation lines carry the tree's lines in the
      // name column.
      std::vector<std::string_view> lines = base::Split(v.message, "\n");
      table_.Add({Gray().Sprint(cond_prefix) + Cyan().Sprint(OneLine(c.type)), v.color->Sprint(v.status), "",
                  v.color->Sprint(v.reason), v.since, std::string(lines[0])});
      for (size_t l = 1; l < lines.size(); ++l) {
        table_.Add({Gray().Sprint(MultilinePrefix(cond_prefix)), "", "", "", "", std::string(lines[l])});
      }
    }
  }

  // Held by reference, so the tree must outlive the printer.
  const tree::ObjectTree& t_;
  base::Time now_;
  Table table_;
};

}  // namespace

// Marks of ancestors become a vertical line or blanks, and only a mark at the very end stays a
// branch: "├─└─" gives "│ └─", and "└─├─" gives "  ├─".
std::string PrintPrefix(std::string_view prefix) {
  std::string s = base::HasSuffix(prefix, kMid) ? ReplaceAllButLast(prefix, kMid, kPipe)
                                                : base::ReplaceAll(prefix, kMid, kPipe);
  return base::HasSuffix(s, kLast) ? ReplaceAllButLast(s, kLast, "  ") : base::ReplaceAll(s, kLast, "  ");
}

// Makes the prefix for a message's further lines. A final kMid becomes a vertical line because
// more conditions follow; a final kLast is dropped. Text ending in neither gives "?", which
// ConditionPrefix's results do not reach.
std::string MultilinePrefix(std::string_view text) {
  if (base::HasSuffix(text, kMid)) return std::string(text.substr(0, text.size() - kMid.size())) + std::string(kPipe);
  if (base::HasSuffix(text, kLast)) return std::string(text.substr(0, text.size() - kLast.size()));
  return "?";
}

std::string Since(base::Duration d) {
  // Division truncates toward zero, so -1.5 s becomes -1 and shows as "0s", while -2 s is
  // "<invalid>".
  int64_t s = d.Nanoseconds() / 1000000000;
  if (s < -1) return "<invalid>";
  if (s == -1) return "0s";
  if (s < 120) return base::Sprintf("%ds", s);
  // Detail shrinks with age: 150 seconds give "2m30s", 200 minutes "3h20m", 50 hours "2d2h" and
  // 800 days "2y70d". A year is 365 days, so the hour limits below of 17520 and 70080 stand for
  // two and eight years.
  int64_t m = s / 60, h = s / 3600, days = h / 24, y = days / 365;
  if (m < 10) return s % 60 == 0 ? base::Sprintf("%dm", m) : base::Sprintf("%dm%ds", m, s % 60);
  if (m < 180) return base::Sprintf("%dm", m);
  if (h < 8) return m % 60 == 0 ? base::Sprintf("%dh", h) : base::Sprintf("%dh%dm", h, m % 60);
  if (h < 48) return base::Sprintf("%dh", h);
  if (h < 192) return h % 24 == 0 ? base::Sprintf("%dd", days) : base::Sprintf("%dd%dh", days, h % 24);
  if (h < 17520) return base::Sprintf("%dd", days);
  if (h < 70080) return days % 365 == 0 ? base::Sprintf("%dy", y) : base::Sprintf("%dy%dd", y, days % 365);
  return base::Sprintf("%dy", y);
}

void PrintSummary(const component::Stream& out, const SummaryRow& row) {
  auto w = component::NewOutputWriterWithOptions(
      out, std::string(component::kTableOutputType), {component::WithAutoStringify()},
      {"NAME", "NAMESPACE", "STATUS", "CONTROLPLANE", "WORKERS", "KUBERNETES", "KUBERNETESRELEASE"});
  // An empty name means no cluster row; the table is still rendered.
  if (!row.name.empty()) {
    w->AddRow({row.name, row.namespace_, row.status, row.controlplane, row.workers, row.kubernetes,
               row.kubernetesrelease});
  }
  w->Render();
}

void WriteTreeView(const component::Stream& out, const tree::ObjectTree& t, const tree::ObjectPtr& root,
                   base::Time now) {
  Printer(t, now).Run(out, root);
}

std::string TreeView(const tree::ObjectTree& t, const tree::ObjectPtr& root, base::Time now) {
  std::string text;
  // The stream appends each piece to the string, so the result is the same text that WriteTreeView
  // sends out.
  WriteTreeView([&](std::string_view s) { text += s; }, t, root, now);
  return text;
}

void PrintDescription(const component::Stream& out, const SummaryRow& row, const tree::ObjectTree* t,
                      bool has_cluster, base::Time now) {
  PrintSummary(out, row);
  // The null test must come before *t; the tree is shown only if it also tests true and a cluster
  // was found.
  if (t != nullptr && *t && has_cluster) {
    // The heading goes through the logger, while the tree itself goes to out.
    logging::Infof("\n\nDetails:\n\n");
    WriteTreeView(out, *t, t->GetRoot(), now);
    return;
  }
  logging::V(1)->Infof(
      "\n\n  Warning! Unable to get cluster ObjectTree/cluster objects, so detailed(tree) view of cluster resources "
      "is not available!!\n\n");
}

}  // namespace cluster
