The programs that users run pipetap from, each with descriptors or a way
of waiting of its own: shells, Python, Node.js, a socket launcher, a
terminal, xargs and make. cram runs this file with pipetap on the PATH
(.ci/parents.sh); each command is bounded in time, so that a hang fails it
instead of holding up the run.

A UTF-8 locale, as a user's terminal has, in place of cram's C: fish in
the C locale finds no command in a folder whose path is not ASCII alone.

  $ export LC_ALL=C.UTF-8
  $ ulimit -f 32768
  $ bounded() { timeout 60 "$@"; }

Shells: a pipeline passes the data on while standard error shows it, and
a reader that goes away ends pipetap by SIGPIPE, which each shell reports
as 141; under pipefail, a failed standard error shows in the status.

  $ for shell in bash dash 'busybox sh' zsh fish; do
  >   echo "$shell:"; bounded $shell -c "printf 'one\ntwo\n' | pipetap | wc -l"
  > done
  bash:
  one
  two
  2
  dash:
  one
  two
  2
  busybox sh:
  one
  two
  2
  zsh:
  one
  two
  2
  fish:
  one
  two
  2
  $ bounded bash -c 'yes | pipetap 2>/dev/null | head -n 1; echo "${PIPESTATUS[*]}"'
  y
  141 141 0
  $ bounded zsh -c 'yes | pipetap 2>/dev/null | head -n 1; echo "$pipestatus"'
  y
  141 141 0
  $ bounded fish -c 'yes | pipetap 2>/dev/null | head -n 1; echo $pipestatus'
  y
  141 141 0
  $ for shell in dash 'busybox sh'; do
  >   bounded $shell -c '{ yes | pipetap 2>/dev/null; echo "status $?" >status; } | head -n 1'
  >   cat status
  > done
  y
  status 141
  y
  status 141
  $ for shell in bash zsh 'busybox sh'; do
  >   bounded $shell -c 'set -o pipefail; seq 3 | pipetap 2>/dev/full | wc -l; echo "status $?"'
  > done
  3
  status 1
  3
  status 1
  3
  status 1

Job control, each shell interactive on a terminal of tmux: a line typed
shows as typed and twice more; Ctrl+Z stops pipetap and fg continues it;
Ctrl+D ends it with status 0. Under stty tostop, pipetap in the background
is stopped at its first write to the terminal, even on empty input (the
zero-byte write), and ends with status 0 once brought to the foreground.
The states are read from /proc, the lines from the screen.

  $ tmux() { command tmux -L "pipetap-parents-$$-$run" -f /dev/null "$@"; }
  $ screen_has() { # waits until the screen shows line $1 at least $2 times (the
  >   # screen as tmux shows it, without the blanks that end a line)
  >   for _ in $(seq 600); do
  >     [ "$(tmux capture-pane -p | grep -c -x -F -- "$1")" -ge "${2:-1}" ] && return
  >     sleep 0.1
  >   done
  >   echo "not on the screen ${2:-1} times: $1"; tmux capture-pane -p | grep .; return 1
  > }
  $ prompted() { # waits until the screen ends with the prompt, then types line $1
  >   for _ in $(seq 600); do
  >     [ "$(tmux capture-pane -p | grep . | tail -n 1)" = '$' ] && tmux send-keys "$1" Enter && return
  >     sleep 0.1
  >   done
  >   echo "no prompt for: $1"; tmux capture-pane -p | grep .; return 1
  > }
  $ pipetap_is() { # waits until the shell's pipetap is in state $1 (T stopped,
  >   # S waiting), or gone (or a zombie) for -
  >   for _ in $(seq 600); do
  >     state=-
  >     for pid in $(cat /proc/"$shell_pid"/task/"$shell_pid"/children); do
  >       [ "$(cat /proc/"$pid"/comm 2>/dev/null)" = pipetap ] &&
  >         state=$(cut -d ' ' -f 3 /proc/"$pid"/stat 2>/dev/null)
  >     done
  >     [ "$state" = Z ] && state=-
  >     [ "$state" = "$1" ] && return
  >     sleep 0.1
  >   done
  >   echo "pipetap is $state, not $1"; tmux capture-pane -p | grep .; return 1
  > }
  $ run=0
  $ job_control() { # shell, the command that shows its last status, and
  >   # whether to try tostop
  >   run=$((run + 1))
  >   tmux new-session -d -x 100 -y 50 "env PS1='$ ' $1" &&
  >   shell_pid=$(tmux display-message -p '#{pane_pid}') &&
  >   prompted pipetap && pipetap_is S &&
  >   tmux send-keys one Enter && screen_has one 3 &&
  >   tmux send-keys C-z && pipetap_is T &&
  >   prompted fg && pipetap_is S &&
  >   tmux send-keys two Enter && screen_has two 3 &&
  >   tmux send-keys C-d && pipetap_is - &&
  >   prompted "$2" && screen_has 'status 0' &&
  >   echo "$1: typed, stopped, continued, ended" &&
  >   if [ "$3" = tostop ]; then
  >     prompted 'stty tostop; pipetap </dev/null &' && pipetap_is T &&
  >     prompted fg && pipetap_is - &&
  >     prompted "$2" && screen_has 'status 0' 2 &&
  >     echo "$1: stopped by tostop, ended"
  >   fi
  >   tmux kill-server
  > }
  $ job_control 'bash --norc --noprofile -i' 'echo status $?' tostop
  bash --norc --noprofile -i: typed, stopped, continued, ended
  bash --norc --noprofile -i: stopped by tostop, ended
  $ job_control 'dash -i' 'echo status $?' tostop
  dash -i: typed, stopped, continued, ended
  dash -i: stopped by tostop, ended
  $ job_control 'busybox sh -i' 'echo status $?' tostop
  busybox sh -i: typed, stopped, continued, ended
  busybox sh -i: stopped by tostop, ended
  $ job_control 'zsh -f -i' 'echo status $?' tostop
  zsh -f -i: typed, stopped, continued, ended
  zsh -f -i: stopped by tostop, ended

fish puts its own terminal modes back while it waits at its prompt, tostop
gone with them, so a job in the background there writes unhindered.

  $ job_control 'fish --no-config -C "function fish_prompt; echo -n \$PS1; end"' 'echo status $status'
  fish --no-config -C "function fish_prompt; echo -n \$PS1; end": typed, stopped, continued, ended

A terminal through script: the terminal's own line ends, CR LF.

  $ printf 'typed\n' | bounded script -qec 'pipetap; echo "status $?"' /dev/null | tr -d '\r'
  typed
  typed
  typed
  status 0

Python's subprocess reads both outputs at once; standard output a socket
whose reader leaves after taking everything, as in a socket launcher,
ends nothing; asyncio waits on its pipes in its own loop.

  $ bounded python3 - <<'END'
  > import subprocess
  > data = bytes(range(256)) * 4096
  > run = subprocess.run(["pipetap"], input=data, capture_output=True)
  > print(run.returncode, run.stdout == data, run.stderr == data)
  > END
  0 True True
  $ bounded python3 - <<'END'
  > import os, socket, subprocess
  > ours, theirs = socket.socketpair()
  > child = subprocess.Popen(["pipetap"], stdin=subprocess.PIPE, stdout=theirs,
  >                          stderr=subprocess.DEVNULL)
  > theirs.close()
  > child.stdin.write(b"hello\n")
  > child.stdin.flush()
  > print(ours.recv(100))
  > ours.close()
  > child.stdin.close()
  > print("status", child.wait())
  > END
  b'hello\n'
  status 0
  $ bounded python3 - <<'END'
  > import asyncio, subprocess
  > async def main():
  >     data = bytes(range(256)) * 4096
  >     child = await asyncio.create_subprocess_exec(
  >         "pipetap", stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
  >     out, err = await child.communicate(data)
  >     print(child.returncode, out == data, err == data)
  > asyncio.run(main())
  > END
  0 True True

Node.js gives its children socket pairs for its pipes: the bytes come
whole, and a reader that leaves after taking everything ends nothing.

  $ bounded node - <<'END'
  > const { spawn } = require("child_process");
  > const kinds = spawn("sh", ["-c", "stat -L -c %F /proc/self/fd/0 /proc/self/fd/1 /proc/self/fd/2"]);
  > kinds.stdout.on("data", (kind) => process.stdout.write(kind));
  > kinds.on("close", () => {
  >   const data = Buffer.alloc(1 << 20, "pipetap\n");
  >   const child = spawn("pipetap");
  >   const out = [], err = [];
  >   child.stdout.on("data", (piece) => out.push(piece));
  >   child.stderr.on("data", (piece) => err.push(piece));
  >   child.on("close", (code, signal) => {
  >     console.log(code, signal, Buffer.concat(out).equals(data), Buffer.concat(err).equals(data));
  >     const gone = spawn("pipetap", [], { stdio: ["pipe", "pipe", "ignore"] });
  >     gone.stdout.once("data", (line) => {
  >       process.stdout.write(line);
  >       gone.stdout.destroy();
  >       setTimeout(() => gone.stdin.end(), 200);
  >     });
  >     gone.on("close", (code, signal) => console.log(code, signal));
  >     gone.stdin.write("hello\n");
  >   });
  >   child.stdin.end(data);
  > });
  > END
  socket
  socket
  socket
  0 null true true
  hello
  0 null

socat, as an inetd-style launcher (nofork): standard input and output are
the connection itself, a Unix socket or TCP. A client that has its reply
and leaves ends pipetap's input and fails nothing. The client tries again
until the launcher listens, and leaves once its reply has come.

  $ serve() { # socat's listening address
  >   bounded socat "$1" EXEC:pipetap,nofork 2>served; echo "served: status $?" >>served
  > }
  $ client() { # a socket's path, or a port on 127.0.0.1
  >   bounded python3 - "$1" <<'END'
  > import socket, sys, time
  > where = sys.argv[1]
  > family, address = ((socket.AF_INET, ("127.0.0.1", int(where))) if where.isdigit()
  >                    else (socket.AF_UNIX, where))
  > while True:
  >     connection = socket.socket(family)
  >     try:
  >         connection.connect(address)
  >         break
  >     except (ConnectionRefusedError, FileNotFoundError):
  >         connection.close()
  >         time.sleep(0.05)
  > connection.sendall(b"hello\n")
  > reply = b""
  > while not reply.endswith(b"\n"):
  >     part = connection.recv(100)
  >     if not part:
  >         break
  >     reply += part
  > connection.close()
  > print(reply.decode(), end="")
  > END
  > }
  $ serve UNIX-LISTEN:socket &
  > client socket; wait; cat served
  hello
  hello
  served: status 0
  $ port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  $ serve TCP-LISTEN:"$port",bind=127.0.0.1 &
  > client "$port"; wait; cat served
  hello
  hello
  served: status 0

xargs gives its command /dev/null as input: nothing to copy, status 0.
make runs recipes in a shell; with its output synchronised (-O) both
outputs go to one file of its own, so each chunk shows twice in a row.

  $ echo argument | bounded xargs pipetap; echo "status $?"
  status 0
  $ printf 'all:\n\tprintf "made\\n" | pipetap\n' >Makefile
  $ bounded make -s
  made
  made
  $ bounded make -s -j 2 -O
  made
  made
