# Sourced by test scripts that start programs in the background and end them
# at clean-up. A process id recorded with $! names the script's child only
# while that child runs: once it has ended, the id is free, and on a machine
# that starts thousands of processes (a test run, with ids up to 32768) it
# soon names someone else's process, a test program of another lane say.

# Ends the process if it is still a child of this script.
kx_stop_own_child() {  # pid [signal]
  local stat parent
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  # After the name in parentheses (which may hold anything): state, parent.
  stat=${stat##*) }
  parent=$(cut -d' ' -f2 <<<"$stat")
  [ "$parent" = "$$" ] || return 0
  kill "-${2:-TERM}" "$1" 2>/dev/null || true
}
