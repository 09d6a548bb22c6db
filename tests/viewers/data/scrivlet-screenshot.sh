#!/bin/sh
# Run under xvfb-run: starts "vexlo scrivlet FILE", waits for its window (up to a minute, for
# loaded machines), prints the window's caption, takes a screenshot of the whole screen and ends
# the editor.
# Arguments: the vexlo binary, the file, the screenshot file.
"$1" scrivlet "$2" &
pid=$!
name="$(basename "$2") - "
i=0
while [ $i -lt 600 ]; do
  if xdotool search --name "$name" >/dev/null 2>&1; then break; fi
  sleep 0.1
  i=$((i + 1))
done
sleep 1
xdotool search --name "$name" getwindowname
import -window root "$3"
kill $pid
wait $pid 2>/dev/null
exit 0
