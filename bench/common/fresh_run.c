// fresh-run: runs one command as a fresh process and prints what it cost.
//
//   fresh-run [-o OUT] [-i IN] -- COMMAND [ARGS...]
//
// Prints "<wall seconds> <cpu seconds> <peak RSS KiB> <exit status>" on its
// own standard output once COMMAND has ended; COMMAND's standard output goes
// to OUT (default /dev/null), its standard input comes from IN (default
// /dev/null), its standard error is this program's.
//
// A child's peak RSS counts the pages of the process it was forked from, so
// benchmark drivers holding large inputs start their children through this
// small program: every command then starts from the same small image.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double Now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  const char* out = "/dev/null";
  const char* in = "/dev/null";
  int i = 1;
  for (; i < argc; i++) {
    if (strcmp(argv[i], "--") == 0) {
      i++;
      break;
    }
    if (strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
      out = argv[++i];
    } else if (strcmp(argv[i], "-i") == 0 && i + 1 < argc) {
      in = argv[++i];
    } else {
      fprintf(stderr, "usage: fresh-run [-o OUT] [-i IN] -- COMMAND [ARGS...]\n");
      return 2;
    }
  }
  if (i >= argc) {
    fprintf(stderr, "usage: fresh-run [-o OUT] [-i IN] -- COMMAND [ARGS...]\n");
    return 2;
  }
  fflush(stdout);
  double start = Now();
  pid_t pid = fork();
  if (pid < 0) {
    perror("fresh-run: fork");
    return 2;
  }
  if (pid == 0) {
    int o = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int n = open(in, O_RDONLY);
    if (o < 0 || n < 0) {
      perror("fresh-run: open");
      _exit(127);
    }
    dup2(o, 1);
    dup2(n, 0);
    execvp(argv[i], argv + i);
    fprintf(stderr, "fresh-run: cannot run %s\n", argv[i]);
    _exit(127);
  }
  int status = 0;
  struct rusage ru;
  memset(&ru, 0, sizeof ru);
  if (wait4(pid, &status, 0, &ru) < 0) {
    perror("fresh-run: wait4");
    return 2;
  }
  double wall = Now() - start;
  double cpu = (double)ru.ru_utime.tv_sec + (double)ru.ru_utime.tv_usec / 1e6 + (double)ru.ru_stime.tv_sec +
               (double)ru.ru_stime.tv_usec / 1e6;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  printf("%.6f %.6f %ld %d\n", wall, cpu, ru.ru_maxrss, code);
  return 0;
}
