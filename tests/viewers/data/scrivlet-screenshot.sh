#!/bin/sh
# Run with DISPLAY naming an X server of the test's own: starts "vexlo scrivlet FILE", waits for
# its window to show (up to a minute, for loaded machines), prints the window's caption, takes a
# screenshot of the whole screen once the window is drawn and ends the editor.
# Arguments: the vexlo binary, the file, the screenshot file.
"$1" scrivlet "$2" &
pid=$!
name="$(basename "$2") - "
i=0
while [ $i -lt 600 ]; do
  if xdotool search --onlyvisible --name "$name" >/dev/null 2>&1; then break; fi
  sleep 0.1
  i=$((i + 1))
done
xdotool search --onlyvisible --name "$name" getwindowname
# A screen with nothing drawn on it packs into a few hundred bytes; wait for the window's pixels.
i=0
while [ $i -lt 300 ]; do
  import -window root "$3" 2>/dev/null
  if [ "$(stat -c %s "$3" 2>/dev/null || echo 0)" -gt 1000 ]; then break; fi
  sleep 0.1
  i=$((i + 1))
done
kill $pid
wait $pid 2>/dev/null
exit 0
