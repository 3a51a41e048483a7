#!/bin/sh
# A hostile language server: before it runs, it leaves a helper behind that leads a session of its
# own and holds the server's standard input and output. Ending the server's process group does not
# end the helper, so the pipes stay open after the server is gone.
#   detached_holder.sh PID_FILE PROGRAM [ARGS...]   (the helper's process id goes to PID_FILE)
pid_file=$1
shift
# Without job control a background command's input would be /dev/null: hand it the pipe explicitly.
exec 3<&0
setsid sleep 3600 0<&3 3<&- &
echo $! >"$pid_file"
exec 3<&-
exec "$@"
