// soap-probe: the management-API client library from a shell.
//
//   soap-probe --url URL [--user NAME --password-env VAR]
//              [--thumbprint TEXT | --ca-file PEM | --insecure] [--trace-dir DIR] COMMAND
//
//   about                 the service content's about record as JSON
//   props TYPE:ID PROP... the named properties of one object as one JSON object
//   list TYPE PROP...     those properties of every object of TYPE under the root folder
//   wait-task ID          waits for the task and prints its final state
//
// With a user it logs in first and logs out at the end; over plain http only
// to a loopback address, and plain http takes no --thumbprint or --ca-file.
// Errors are one line on standard error and exit status 1.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/url.h"
#include "json/encode.h"
#include "json/value.h"
#include "tarn25/client/client.h"
#include "tarn25/debug/debug.h"
#include "tarn25/find/finder.h"
#include "tarn25/mo/retrieve.h"
#include "tarn25/property/collector.h"
#include "tarn25/session/session.h"
#include "tarn25/task/task.h"
#include "tarn25/tessoly/tessoly.h"
#include "tarn25/view/view.h"
#include "tarn25/soap/client.h"
#include "tarn25/types/model.h"
#include "tarn25/types/types/RetrievePropertiesEx.h"
#include "tarn25/lorap/rest/rest.h"
#include "tarn25/lorap/tags/tags.h"
#include "tarn25/types/types/PropertyFilterSpec.h"
#include "tarn25/types/types/PropertySpec.h"
#include "tarn25/types/types/ObjectSpec.h"
#include "tarn25/types/types/ObjectContent.h"
#include "tarn25/types/types/DynamicProperty.h"
#include "tarn25/types/types/TaskInfo.h"

namespace tarn25 {
namespace {

// The tags attached to an object, through a REST session of its own.
base::Result<std::string> Tags(const base::Context& ctx, const client::Client& c, const std::string& target,
                               const std::string& user, const char* password) {
  types::ManagedObjectReference obj;
  if (!types::FromString(&obj, target)) return base::Error(base::Sprintf("%q is not TYPE:ID", target));
  // Also guards the password: Run passes a null pointer when no user is given, and a std::string
  // must not be built from null.
  if (user.empty()) return base::Error("tags: --user is required");
  auto m = lorap::tags::NewManager(lorap::rest::NewClient(c));
  BASE_RETURN_IF_ERROR(m->Client().Login(ctx, lorap::rest::UserInfo{user, std::string(password)}));
  // The result is held and not returned at once, so that the REST session is logged out even when
  // the listing failed.
  base::Result<std::vector<lorap::tags::Tag>> tags = m->GetAttachedTags(ctx, obj);
  base::Error logout = m->Client().Logout(ctx);
  // The listing's error goes first; a logout error is reported only when the tags were read.
  if (!tags.ok()) return tags.error();
  if (logout) return logout;
  std::string out = "[";
  for (const lorap::tags::Tag& t : *tags) {
    // Anything longer than the opening bracket means an element has been written, so the comma
    // goes between elements only. No tags give [].
    if (out.size() > 1) out += ",";
    BASE_ASSIGN_OR_RETURN(std::string one, json::Marshal(t));
    out += one;
  }
  return out + "]";
}

// 127.0.0.0/8, ::1 and "localhost".
bool IsLoopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// The parsed command line. It keeps the name of the password's environment variable and not the
// password. After a successful ParseArgs, url and command are not empty, and command[0] is the
// command's name with its arguments behind it.
struct Options {
  std::string url, user, password_env, thumbprint, ca_file, trace_dir;
  bool insecure = false;
  std::vector<std::string> command;
};

// Reads flags up to the first word that is not one, then checks the combination before anything is
// sent. "--url U find --kind vm /x" gives the command {find, --kind, vm, /x}: the command's own
// flags pass through unread.
base::Result<Options> ParseArgs(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as the flag's value and moves the loop's index past it, so the value
    // is not read again as a flag or command. A value that itself starts with a dash is accepted.
    auto value = [&](std::string* out) -> base::Error {
      if (i + 1 >= argc) return base::Error(base::Sprintf("flag %s needs a value", a));
      *out = argv[++i];
      return {};
    };
    // Has to be the first test: once the command has begun, later words belong to it even when
    // they look like flags of the probe.
    if (!o.command.empty()) {
      o.command.push_back(a);
    } else if (a == "--url") {
      BASE_RETURN_IF_ERROR(value(&o.url));
    } else if (a == "--user") {
      BASE_RETURN_IF_ERROR(value(&o.user));
    } else if (a == "--password-env") {
      BASE_RETURN_IF_ERROR(value(&o.password_env));
    } else if (a == "--thumbprint") {
      BASE_RETURN_IF_ERROR(value(&o.thumbprint));
    } else if (a == "--ca-file") {
      BASE_RETURN_IF_ERROR(value(&o.ca_file));
    } else if (a == "--trace-dir") {
      BASE_RETURN_IF_ERROR(value(&o.trace_dir));
    } else if (a == "--insecure") {
      o.insecure = true;
    } else if (a.starts_with("-")) {
      return base::Error(base::Sprintf("unknown flag %s", a));
    } else {
      o.command.push_back(a);
    }
  }
  if (o.url.empty()) return base::Error("--url is required");
  if (o.command.empty()) return base::Error("a command is required: about, props, list, find, wait-task or tags");
  // Counts how many ways of trusting the server were chosen. None is fine and leaves the
  // transport's default; two or more contradict each other.
  int trust = (o.thumbprint.empty() ? 0 : 1) + (o.ca_file.empty() ? 0 : 1) + (o.insecure ? 1 : 0);
  if (trust > 1) return base::Error("--thumbprint, --ca-file and --insecure exclude each other");
  if (!o.user.empty() && o.password_env.empty()) return base::Error("--user needs --password-env");
  BASE_ASSIGN_OR_RETURN(base::URL u, base::URL::Parse(o.url));
  if (u.scheme == "http") {
    // Plain HTTP verifies no peer and carries the password readable by anyone on the way.
    if (!o.thumbprint.empty() || !o.ca_file.empty()) {
      // The check above lets at most one of the two be set, so an empty thumbprint means that
      // --ca-file was given.
      return base::Error(base::Sprintf("%s needs an https URL", o.thumbprint.empty() ? "--ca-file" : "--thumbprint"));
    }
    if (!o.user.empty() && !IsLoopback(u.Hostname())) {
      return base::Error(
          base::Sprintf("refusing to send the password in the clear to %s: use https (plain http only to a loopback address)",
                        u.Hostname()));
    }
  }
  return o;
}

// A fault as its type and message; any other error as it stands.
std::string Describe(const base::Error& err) {
  const soap::Fault* f = nullptr;
  // Walks from the error through its causes and stops at the first SOAP fault. An empty error ends
  // the chain, so an error without a fault falls through to its own message.
  for (const base::Error* e = &err; *e && f == nullptr; e = &e->Cause()) {
    if (soap::IsSoapFault(*e)) f = soap::ToSoapFault(*e);
  }
  if (f == nullptr) return err.Message();
  // The typed detail names the fault more exactly than the code does, which serves only when no
  // detail was decoded. A fault of type InvalidPowerState with a message prints as
  // "InvalidPowerState: " and the shortened message.
  std::string type = f->Detail.Fault ? std::string(f->Detail.Fault.type()->name) : f->Code;
  return f->String.empty() ? type : type + ": " + base::Shorten(f->String);
}

base::Result<std::string> ValueJSON(const rt::Any& v) {
  // An unset value has no type to marshal by, so it becomes JSON null here.
  if (!v) return std::string("null");
  return json::Marshal(v.type(), v.value(), false);
}

types::ManagedObjectReference Ref(std::string type, std::string value) {
  types::ManagedObjectReference r;
  r.Type = std::move(type);
  r.Value = std::move(value);
  return r;
}

// Runs the property commands against one connected client. Each command returns its JSON as text
// and prints nothing, so Run can log out before it writes any output. Login is not handled here
// and must already have happened if the server asks for it.
class Probe {
 public:
  explicit Probe(std::shared_ptr<client::Client> c) : c_(std::move(c)) {}

  // Every page of one retrieval.
  base::Result<rt::List<types::ObjectContent>> Retrieve(const types::PropertyFilterSpec& spec) {
    types::RetrievePropertiesEx req;
    req.This = c_->ServiceContent.PropertyCollector;
    // SpecSet is optional and starts out absent, so it has to be created before the one spec can
    // be added.
    req.SpecSet.emplace().push_back(spec);
    return mo::RetrievePropertiesEx(ctx_, *c_, req);
  }

  // {"path": value, ...} in the order asked for; "ref" first when asked.
  base::Result<std::string> Object(const types::ObjectContent& o, const std::vector<std::string>& props, bool ref) {
    std::string out = "{";
    if (ref) out += "\"ref\":" + json::Value(types::String(o.Obj)).ToString();
    for (const std::string& p : props) {
      // A property that was asked for but not returned shows up as null, so the object has a key
      // for each requested path. Asking for name and x when only name came back gives
      // {"name":"a","x":null}.
      std::string value = "null";
      for (const types::DynamicProperty& dp : o.PropSet) {
        if (dp.Name == p) {
          BASE_ASSIGN_OR_RETURN(value, ValueJSON(dp.Val));
        }
      }
      // Longer than the opening brace means a member is already there, be it "ref" or an earlier
      // property.
      if (out.size() > 1) out += ",";
      // The path goes through the JSON encoder too, so that quotes or backslashes in it cannot
      // break the key.
      out += json::Value(p).ToString() + ":" + value;
    }
    return out + "}";
  }

  static types::PropertySpec Spec(const std::string& type, const std::vector<std::string>& paths) {
    types::PropertySpec ps;
    ps.Type = type;
    for (const std::string& p : paths) ps.PathSet.push_back(p);
    return ps;
  }

  base::Result<std::string> Props(const std::string& target, const std::vector<std::string>& paths) {
    types::ManagedObjectReference obj;
    if (!types::FromString(&obj, target)) return base::Error(base::Sprintf("%q is not TYPE:ID", target));
    types::PropertyFilterSpec spec;
    // The type of the property spec is taken from the object's own reference, so that the two
    // agree.
    spec.PropSet.emplace().push_back(Spec(obj.Type, paths));
    types::ObjectSpec os;
    os.Obj = obj;
    spec.ObjectSet.emplace().push_back(os);
    BASE_ASSIGN_OR_RETURN(auto objects, Retrieve(spec));
    // An empty answer is made an error, since objects[0] below needs at least one entry.
    if (objects.empty()) return base::Error(base::Sprintf("%s: no such object", target));
    return Object(objects[0], paths, false);
  }

  base::Result<std::string> List(const std::string& type, const std::vector<std::string>& paths) {
    if (!c_->ServiceContent.ViewManager) return base::Error("the server has no view manager");
    // The view is a server-side object that collects the instances of the type below the root
    // folder; the final true makes it look into nested folders as well. It has to be destroyed
    // again, whatever the retrieval gives.
    BASE_ASSIGN_OR_RETURN(view::ContainerView v, view::NewManager(c_).CreateContainerView(
                                                     ctx_, c_->ServiceContent.RootFolder, {type}, true));
    rt::List<types::ObjectContent> objects;
    // The error is only stored here. Returning at once would leave the view behind on the server.
    base::Error err = v.Retrieve(ctx_, {type}, paths, &objects);
    base::Error destroyed = v.Destroy(base::Context::Background());
    // The retrieval's error outranks the one from destroying the view, and either of them
    // withholds the list.
    if (err) return err;
    if (destroyed) return destroyed;
    std::string out = "[";
    for (const types::ObjectContent& o : objects) {
      if (out.size() > 1) out += ",";
      BASE_ASSIGN_OR_RETURN(std::string one, Object(o, paths, true));
      out += one;
    }
    return out + "]";
  }

  // The task's final info, a failed task's too; any other end of the wait is an error.
  base::Result<std::string> WaitTask(const std::string& id) {
    property::Collector pc = property::DefaultCollector(c_);
    task::Outcome out = task::WaitEx(ctx_, Ref("Task", id), pc, nullptr);
    // Looked at before out.Err because a failed task brings both its info and an error. Its info
    // is printed as a normal result, so a caller must read the state in the JSON and not rely on
    // the exit status to learn that the task failed.
    if (out.Info && (out.Info->State.value == "success" || out.Info->State.value == "error")) {
      return json::Marshal(*out.Info);
    }
    // Reached when the wait broke off or the task showed a state other than success or error.
    if (out.Err) return out.Err;
    return base::Error(base::Sprintf("task %s: no info", id));
  }

 private:
  std::shared_ptr<client::Client> c_;
  base::Context ctx_ = base::Context::Background();
};

struct Found {
  std::string path;
  types::ManagedObjectReference ref;
};

// Appends one finder result to `out`, so matches of several paths build up in order. Networks come
// as shared pointers and give their path through a method; the other kinds come by value with a
// plain field. The choice is made at compile time because neither form would compile for the
// other.
template <class W>
base::Error Collect(base::Result<std::vector<W>> r, std::vector<Found>* out) {
  if (!r.ok()) return r.error();
  for (const W& w : *r) {
    if constexpr (std::is_same_v<W, std::shared_ptr<object::NetworkReference>>) {
      out->push_back({w->GetInventoryPath(), w->Reference()});
    } else {
      out->push_back({w.InventoryPath, w.Reference()});
    }
  }
  return base::Error();
}

// `find [--kind KIND] PATH...`: the finder's matches of every path, in order;
// without a kind every managed object the paths name.
base::Result<std::string> FindPaths(const std::shared_ptr<client::Client>& c, std::vector<std::string> args) {
  std::string kind;
  // --kind is recognised only as the first argument and only with a word after it. In "find /a
  // --kind vm" all three words are taken as paths.
  if (args.size() >= 2 && args[0] == "--kind") {
    kind = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return base::Error("find: missing arguments");
  base::Context ctx = base::Context::Background();
  find::Finder f = find::NewFinder(c);
  std::vector<Found> found;
  for (const std::string& path : args) {
    base::Error err;
    if (kind.empty()) {
      auto elements = f.ManagedObjectList(ctx, path);
      if (!elements.ok()) return elements.error();
      // Without a kind the finder returns plain elements of mixed types, which have neither of the
      // shapes Collect handles.
      for (const list::Element& e : *elements) found.push_back({e.Path, e.Reference()});
    } else if (kind == "datacenter") {
      err = Collect(f.DatacenterList(ctx, path), &found);
    } else if (kind == "datastore") {
      err = Collect(f.DatastoreList(ctx, path), &found);
    } else if (kind == "cluster") {
      err = Collect(f.ClusterComputeResourceList(ctx, path), &found);
    } else if (kind == "network") {
      err = Collect(f.NetworkList(ctx, path), &found);
    } else if (kind == "pool") {
      err = Collect(f.ResourcePoolList(ctx, path), &found);
    } else if (kind == "vm") {
      err = Collect(f.VirtualMachineList(ctx, path), &found);
    } else if (kind == "folder") {
      err = Collect(f.FolderList(ctx, path), &found);
    } else {
      // The kind is the same for each path, so an unknown one is caught on the first pass, before
      // the finder has been asked anything.
      return base::Error(base::Sprintf("find: unknown kind %q (datacenter, datastore, cluster, network, pool, vm, folder)", kind));
    }
    // One failing path ends the command and drops the matches of the paths before it.
    if (err) return err;
  }
  std::string out = "[";
  // Matches are not compared with each other, so an object found by two paths is listed twice.
  for (const Found& x : found) {
    if (out.size() > 1) out += ",";
    BASE_ASSIGN_OR_RETURN(std::string p, json::Marshal(x.path));
    BASE_ASSIGN_OR_RETURN(std::string r, json::Marshal(x.ref.Type + ":" + x.ref.Value));
    out += "{\"path\":" + p + ",\"ref\":" + r + "}";
  }
  return out + "]";
}

// Carries out one command from connection to output: tracing, connect, login, command, logout,
// print. The order matters at both ends. Tracing starts before the first request, and output waits
// until the session is closed, so a failing command does not skip the logout.
base::Error Run(const Options& o) {
  if (!o.trace_dir.empty()) {
    // Mode 0700 because the traces record the traffic with the server, which other local users
    // should not read.
    BASE_RETURN_IF_ERROR(base::MkdirAll(o.trace_dir, 0700));
    debug::SetProvider(std::make_shared<debug::FileProvider>(o.trace_dir));
  }
  if (o.insecure) std::fputs("soap-probe: warning: --insecure: the server's certificate is not verified\n", stderr);
  BASE_ASSIGN_OR_RETURN(base::URL url, base::URL::Parse(o.url));
  base::Context ctx = base::Context::Background();
  // Connects without a user, so that a missing variable or session manager can be reported in its
  // own words before the login is tried.
  BASE_ASSIGN_OR_RETURN(
      tessoly::Client root,
      tessoly::Connect(ctx, {.URL = url, .Insecure = o.insecure, .Thumbprint = o.thumbprint, .CAFiles = o.ca_file},
                       std::nullopt));
  std::shared_ptr<client::Client> c = root.API;
  std::shared_ptr<session::Manager> sessions = root.SessionManager;
  bool logged_in = false;
  // Stays null without a user; only Tags receives it after that, and it checks the user first. A
  // variable that is set but empty counts as a password.
  const char* pw = o.user.empty() ? nullptr : std::getenv(o.password_env.c_str());
  if (!o.user.empty()) {
    if (pw == nullptr) return base::Error(base::Sprintf("environment variable %s is not set", o.password_env));
    if (!c->ServiceContent.SessionManager) return base::Error("the server has no session manager");
    // A failed login returns from here while logged_in is still false; there is no session to
    // close then.
    BASE_RETURN_IF_ERROR(sessions->Login(ctx, session::UserInfo{o.user, std::string(pw)}));
    logged_in = true;
  }
  Probe probe(c);
  const std::string& cmd = o.command[0];
  std::vector<std::string> rest(o.command.begin() + 1, o.command.end());
  // Starts as the error for an unknown command and is overwritten by whichever branch matches. The
  // name is thus judged only after connecting and logging in.
  base::Result<std::string> out = base::Error(base::Sprintf("unknown command %q", cmd));
  if (cmd == "about") {
    out = json::Marshal(c->ServiceContent.About);
  } else if (cmd == "props" && rest.size() >= 2) {
    out = probe.Props(rest[0], std::vector<std::string>(rest.begin() + 1, rest.end()));
  } else if (cmd == "list" && rest.size() >= 2) {
    out = probe.List(rest[0], std::vector<std::string>(rest.begin() + 1, rest.end()));
  } else if (cmd == "wait-task" && rest.size() == 1) {
    out = probe.WaitTask(rest[0]);
  } else if (cmd == "tags" && rest.size() == 1) {
    out = Tags(ctx, *c, rest[0], o.user, pw);
  } else if (cmd == "find") {
    out = FindPaths(c, rest);
  } else if (cmd == "props" || cmd == "list" || cmd == "wait-task" || cmd == "tags") {
    out = base::Error(base::Sprintf("%s: missing arguments", cmd));
  }
  base::Error logout_err;
  // Comes before the result is looked at, so that a failed command also ends its session.
  if (logged_in) logout_err = sessions->Logout(ctx);
  // Taken away only after the logout, so that the logout is still traced.
  debug::SetProvider(nullptr);
  if (!out.ok()) return out.error();
  std::fwrite(out->data(), 1, out->size(), stdout);
  std::fputc('\n', stdout);
  // The result is already printed by now. A failed logout therefore still gives the output, but
  // with an error line and exit status 1.
  return logout_err;
}

}  // namespace
}  // namespace tarn25

int main(int argc, char** argv) {
  base::Result<tarn25::Options> o = tarn25::ParseArgs(argc, argv);
  base::Error err = o.ok() ? tarn25::Run(*o) : o.error();
  if (err) {
    std::string line = tarn25::Describe(err);
    // Server messages may span several lines; replacing the newlines keeps the promise of one line
    // per error.
    for (char& c : line) {
      if (c == '\n') c = ' ';
    }
    std::fprintf(stderr, "soap-probe: %s\n", line.c_str());
    return 1;
  }
  return 0;
}
