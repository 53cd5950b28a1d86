# Sourced by the test wrappers. in_group runs a command in a process group of its own and waits for it
# (its exit status in $status); stop_group stops what is left of that group. Daemons that leave the
# command's process tree (gnome-keyring-daemon forks into the background) keep its group, so they stop
# too. A wrapper calls stop_group from its EXIT trap and turns INT and TERM into an exit, so that a signal
# while it waits stops the group as well:
#   trap 'stop_group; rm -rf "$work"' EXIT; trap 'exit 130' INT; trap 'exit 143' TERM

group=
status=0

stop_group() {
    [ -n "$group" ] || return 0
    kill -TERM "-$group" 2>/dev/null
    tries=0
    # Zombies left to init still count for kill, but no longer run.
    while ps -o stat= -s "$group" 2>/dev/null | grep -qv '^Z' && [ $tries -lt 50 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    kill -KILL "-$group" 2>/dev/null
    wait "$group" 2>/dev/null
    group=
}

# In the background so that a signal reaches the wrapper's trap at once; standard input stays the
# command's.
in_group() {
    exec 3<&0
    setsid "$@" <&3 3<&- &
    group=$!
    exec 3<&-
    wait "$group"
    status=$?
    stop_group
}
