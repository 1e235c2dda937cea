/* SPDX-License-Identifier: Apache-2.0 */
/* A COM port for tarvex.exe under Wine, played on Linux: Wine maps COMn to
 * whatever $WINEPREFIX/dosdevices/comn links to, so a pseudo-terminal's
 * slave is a serial line the Windows program drives, and its master is the
 * far end this program reads. Built with the host's compiler, run by CTest.
 *
 *   wine_com_line PREFIX N MODE HEX STATUS TEXT K -- PROGRAM [ARGUMENT...]
 *
 * The first K words of PROGRAM start the Windows program itself (the
 * emulator and the .exe): run alone once with --version, they make the
 * prefix, and its dosdevices folder, when no test has made it yet.
 *
 * Sets the slave to settings a careless host would leave (19200 7E1, line
 * editing, output processing), links COMN to it and runs PROGRAM. MODE
 * "read" reads the far end all along: the bytes must be HEX (spaces
 * ignored), coming in two pieces at least, and the line held at 9600 8N1
 * raw while they came. MODE "ctrl-c" reads the same way, but runs PROGRAM
 * on a pseudo-terminal of its own (its controlling terminal and standard
 * streams, which Wine takes as the program's console) and types Ctrl-C
 * there once the first frame has come ("ctrl-c:F": once F frames have). MODE "deaf" never reads, and fills
 * the line before the program starts. In all the exit status must be STATUS, the output must hold
 * TEXT, and the line must have its settings back. */
#define _GNU_SOURCE
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static int failures;

static void fail(const char* what) {
  fprintf(stderr, "wine_com_line: %s\n", what);
  ++failures;
}

static int held_right(const struct termios* t, char* why, size_t size) {
  why[0] = '\0';
  if (cfgetospeed(t) != B9600)
    snprintf(why, size, "not 9600 bit/s");
  else if ((t->c_cflag & CSIZE) != CS8)
    snprintf(why, size, "not 8 data bits");
  else if (t->c_cflag & (PARENB | CSTOPB))
    snprintf(why, size, "parity or two stop bits");
  else if (t->c_lflag & (ICANON | ECHO | ISIG))
    snprintf(why, size, "line editing or echo on");
  else if (t->c_oflag & OPOST)
    snprintf(why, size, "output processing on");
  else if (t->c_iflag & (IXON | IXOFF | ICRNL))
    snprintf(why, size, "input processing on");
  return why[0] == '\0';
}

/* What a DCB holds: a Windows program gives back no more than that (Wine
 * leaves the line raw whatever it was). */
static int same(const struct termios* a, const struct termios* b) {
  const tcflag_t dcb = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS;
  return cfgetospeed(a) == cfgetospeed(b) && (a->c_cflag & dcb) == (b->c_cflag & dcb) &&
         (a->c_iflag & (IXON | IXOFF)) == (b->c_iflag & (IXON | IXOFF));
}

/* Wine's console draws on the terminal with escape sequences, and a blank
 * as a cursor move: the text is kept without either. */
static size_t plain(char* text, size_t size) {
  size_t kept = 0;
  for (size_t i = 0; i < size; ++i) {
    if (text[i] == '\033') {
      if (i + 1 < size && text[i + 1] == '[') {
        for (i += 2; i < size && (text[i] < 0x40 || text[i] > 0x7E); ++i) {
        }
      } else if (i + 1 < size && text[i + 1] == ']') {
        for (i += 2; i < size && text[i] != '\a'; ++i) {
        }
      } else {
        ++i;
      }
    } else if (!isspace((unsigned char)text[i])) {
      text[kept++] = text[i];
    }
  }
  text[kept] = '\0';
  return kept;
}

/* Fills the line's buffer from a second descriptor of the slave, so that
 * the program's first write already finds no room. Left to the program,
 * filling it (tens of kilobytes) takes Wine on a busy machine longer than
 * the deadline, frame by frame: what is tested is the write time-out, not
 * how fast Wine writes. The kernel moves written bytes on to the far end in
 * the background, so the line is full once a few rounds took nothing. */
static int fill_line(const char* name) {
  const int fd = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  static const char block[512];
  for (int idle = 0; idle < 5;) {
    const ssize_t n = write(fd, block, sizeof block);
    if (n > 0) {
      idle = 0;
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      close(fd);
      return -1;
    } else {
      ++idle;
      usleep(20000);
    }
  }
  close(fd);
  return 0;
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc < 10 || strcmp(argv[8], "--") != 0) {
    fprintf(stderr,
            "usage: wine_com_line PREFIX N read|ctrl-c[:F]|deaf HEX STATUS TEXT K -- PROGRAM...\n");
    return 2;
  }
  char** program = argv + 9;
  const int starter = atoi(argv[7]);
  if (starter < 1 || starter > argc - 9) return 2;
  const char* prefix = argv[1];
  const int deaf = strcmp(argv[3], "deaf") == 0;
  const int on_console = strncmp(argv[3], "ctrl-c", 6) == 0;
  const size_t ctrl_c_after = 7 * (size_t)(argv[3][6] == ':' ? atoi(argv[3] + 7) : 1);
  const int want_status = atoi(argv[5]);
  char want_text[4096];
  snprintf(want_text, sizeof want_text, "%s", argv[6]);
  if (on_console) plain(want_text, strlen(want_text));
  unsigned char want[4096];
  size_t want_size = 0;
  for (const char* p = argv[4]; *p;) {
    if (isspace((unsigned char)*p)) {
      ++p;
      continue;
    }
    unsigned byte = 0;
    if (sscanf(p, "%2x", &byte) != 1 || want_size == sizeof want) return 2;
    want[want_size++] = (unsigned char)byte;
    p += 2;
  }

  int master = -1;
  int slave = -1;
  char name[256];
  if (openpty(&master, &slave, name, NULL, NULL) != 0) return 2;
  struct termios before;
  tcgetattr(slave, &before);
  cfsetspeed(&before, B19200);
  before.c_cflag = (before.c_cflag & ~CSIZE) | CS7 | PARENB;
  before.c_lflag |= ICANON | ECHO;
  before.c_oflag |= OPOST | ONLCR;
  tcsetattr(slave, TCSANOW, &before);
  tcgetattr(slave, &before);
  fcntl(master, F_SETFL, O_NONBLOCK);
  if (deaf && fill_line(name) != 0) {
    perror(name);
    return 2;
  }

  char link[4096];
  snprintf(link, sizeof link, "%s/dosdevices", prefix);
  if (access(link, F_OK) != 0) {
    char* words[64];
    int k = 0;
    for (; k < starter && k < 62; ++k) words[k] = program[k];
    words[k++] = "--version";
    words[k] = NULL;
    const pid_t init = fork();
    if (init == 0) {
      execv(words[0], words);
      _exit(127);
    }
    waitpid(init, NULL, 0);
  }
  snprintf(link, sizeof link, "%s/dosdevices/com%s", prefix, argv[2]);
  unlink(link);
  if (symlink(name, link) != 0) {
    perror(link);
    return 2;
  }

  int out[2];
  if (on_console) {
    struct winsize size = {.ws_row = 25, .ws_col = 200};
    if (openpty(&out[0], &out[1], NULL, NULL, &size) != 0) return 2;
  } else if (pipe(out) != 0) {
    return 2;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    if (on_console) {
      setsid();
      ioctl(out[1], TIOCSCTTY, 0);
      dup2(out[1], 0);
      setenv("WINE_RUN_ON_TERMINAL", "1", 1);
    }
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    close(master);
    close(slave);
    execv(program[0], program);
    _exit(127);
  }
  close(out[1]);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  int typed = 0;

  unsigned char got[65536];
  size_t got_size = 0;
  char text[65536];
  size_t text_size = 0;
  int status = -1;
  char held_wrong[64] = "";
  int arrivals = 0;
  const double deadline = now() + 120;
  for (;;) {
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {deaf ? -1 : master, POLLIN, 0}};
    poll(fds, 2, 20);
    /* Always drained, or the program blocks on its output: past the
     * buffer only the last half is kept. */
    if (text_size > sizeof text / 2) {
      memmove(text, text + sizeof text / 4, text_size - sizeof text / 4);
      text_size -= sizeof text / 4;
    }
    if (out[0] >= 0) {
      const ssize_t n = read(out[0], text + text_size, sizeof text - 1 - text_size);
      if (n > 0) text_size += (size_t)n;
      /* A terminal whose every user has gone fails with EIO for good. */
      if (n == 0 || (n < 0 && errno == EIO)) {
        close(out[0]);
        out[0] = -1;
      }
    }
    if (!deaf) {
      const ssize_t n = read(master, got + got_size, sizeof got - got_size);
      if (n > 0) {
        got_size += (size_t)n;
        /* The settings are read as the bytes come; those of the last
         * arrival may be read after the program gave them back. */
        if (held_wrong[0] != '\0') {
          fprintf(stderr, "wine_com_line: bytes came on a line held with %s\n", held_wrong);
          ++failures;
        }
        struct termios held;
        tcgetattr(master, &held);
        held_right(&held, held_wrong, sizeof held_wrong);
        ++arrivals;
      }
      if (on_console && !typed && got_size >= ctrl_c_after) {
        const char ctrl_c = 0x03;
        if (write(out[0], &ctrl_c, 1) != 1) fail("cannot type Ctrl-C");
        typed = 1;
      }
    }
    int raw = 0;
    if (status < 0 && waitpid(pid, &raw, WNOHANG) == pid) {
      status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      continue;  // one more round for what is left in the pipes
    }
    if (status >= 0) break;
    if (now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, NULL, 0);
      fail("the program did not end");
      break;
    }
  }
  text[text_size] = '\0';
  if (on_console) text_size = plain(text, text_size);
  unlink(link);

  if (status != want_status) {
    fprintf(stderr, "wine_com_line: exit status %d, want %d\n", status, want_status);
    ++failures;
  }
  if (strstr(text, want_text) == NULL) {
    fprintf(stderr, "wine_com_line: the output lacks '%s'\n", want_text);
    ++failures;
  }
  if (on_console && !typed) fail("the first frame never came: Ctrl-C was not typed");
  if (!deaf && arrivals < 2) fail("the bytes came in one piece: give the program a gap");
  if (!deaf && (got_size != want_size || memcmp(got, want, want_size) != 0)) {
    fprintf(stderr, "wine_com_line: the line got");
    for (size_t i = 0; i < got_size; ++i) fprintf(stderr, " %02X", got[i]);
    fprintf(stderr, "\n");
    fail("not the bytes wanted");
  }
  struct termios after;
  tcgetattr(slave, &after);
  if (!same(&after, &before)) fail("the line's settings were not given back");
  if (failures != 0) fprintf(stderr, "output:\n%s\n", text);
  return failures == 0 ? 0 : 1;
}
