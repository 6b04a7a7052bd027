// starlark-run [--blocks] FILE
//
// Runs a Starlark file with the dialect of the templating engine and prints
// what the program prints on standard output. A failing program prints its
// error, with the call stack for run-time failures, on standard error and
// the command exits with status 1. --blocks reads the end-delimited block
// syntax instead of indentation.

#include <malloc.h>
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/file.h"
#include "starlark/resolve/resolve.h"
#include "starlark/syntax/parse.h"
#include "starlark/thread.h"

namespace {

// Deep recursion of the parser and the interpreter needs a large stack,
// larger still under the sanitizers.
constexpr size_t kStackSize = size_t(256) << 20;

struct Job {
  std::string filename;
  std::string src;
  int mode = 0;
  int status = 0;
};

void Fail(const std::string& text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
}

void Run(Job& job) {
  starlark::resolve::EnableTemplateDialect();
  starlark::Heap heap;
  starlark::HeapScope scope(heap);
  auto file = starlark::syntax::Parse(job.filename, job.src, job.mode);
  if (!file.ok()) {
    Fail(file.error().Message());
    job.status = 1;
    return;
  }
  auto prog = starlark::Program::FromFile(file->get(), [](std::string_view) { return false; });
  file->reset();
  if (!prog.ok()) {
    // Every resolution error, one a line.
    std::string text;
    if (const auto* list = prog.error().Find<starlark::resolve::ErrorList>()) {
      for (const auto& e : list->errors) text += e.Text() + "\n";
    }
    Fail(text.empty() ? prog.error().Message() : text);
    job.status = 1;
    return;
  }
  starlark::Thread thread;
  thread.Name = "main";
  thread.Print = [](starlark::Thread&, std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  };
  base::Error err;
  starlark::StringDict globals = prog->Init(thread, {}, &err);
  if (err) {
    const auto* ee = dynamic_cast<const starlark::EvalError*>(err.Payload());
    Fail(ee ? ee->Backtrace() : err.Message());
    job.status = 1;
  }
}

void* RunThread(void* arg) {
  Run(*static_cast<Job*>(arg));
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // A script run is one batch job: keep freed memory for reuse rather than
  // returning it to the system and faulting it in again.
  mallopt(M_TOP_PAD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  mallopt(M_MMAP_THRESHOLD, 512 << 20);
  Job job;
  std::string path;
  for (int i = 1; i < argc; i++) {
    std::string_view a = argv[i];
    if (a == "--blocks") {
      job.mode = starlark::syntax::kBlockSyntax;
    } else if (path.empty() && !a.empty() && a[0] != '-') {
      path = a;
    } else {
      path.clear();
      break;
    }
  }
  if (path.empty()) {
    std::fputs("usage: starlark-run [--blocks] FILE\n", stderr);
    return 2;
  }
  base::Result<std::string> src = base::ReadFile(path);
  if (!src.ok()) {
    std::fprintf(stderr, "starlark-run: %s\n", src.error().Message().c_str());
    return 1;
  }
  job.filename = path;
  job.src = std::move(*src);

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStackSize);
  pthread_t tid;
  if (pthread_create(&tid, &attr, RunThread, &job) != 0) {
    std::fputs("starlark-run: cannot start the interpreter thread\n", stderr);
    return 1;
  }
  pthread_join(tid, nullptr);
  pthread_attr_destroy(&attr);
  std::fflush(stdout);
  return job.status;
}
