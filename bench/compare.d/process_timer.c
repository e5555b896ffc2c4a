/* process_timer: runs one program and reports how long it ran and its peak
 * resident memory.
 *
 *   process_timer PROGRAM ARGS...
 *
 * The program's standard input is /dev/null; its standard output and error
 * are this one's. When it ends, one line "WALL_MS MAX_RSS_KIB STATUS" goes
 * to file descriptor 3.
 *
 * A process's peak RSS includes what its parent had resident when it was
 * forked, so compare_run, which holds the whole library in memory, cannot
 * measure a shell it starts itself: it starts this small program, which
 * starts the shell. Plain C, so that its own footprint stays below the
 * smallest process measured. */
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc < 2) {
    fputs("usage: process_timer PROGRAM ARGS...\n", stderr);
    return 2;
  }
  struct timespec start, stop;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    close(3);
    execv(argv[1], argv + 1);
    _exit(127);
  }
  if (pid < 0) return 2;
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) < 0) return 2;
  clock_gettime(CLOCK_MONOTONIC, &stop);
  double ms = (double)(stop.tv_sec - start.tv_sec) * 1e3 + (double)(stop.tv_nsec - start.tv_nsec) / 1e6;
  dprintf(3, "%.3f %ld %d\n", ms, usage.ru_maxrss,
          WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}
