#!/usr/bin/env bash
# What the README tells a new user to type, tried with stand-ins for the
# system's tools: the first two commands as root and as a user with sudo, the
# install place that no clean step touches, and the network-namespace form.
#   ReadmeTest.sh <source folder> <build folder>
set -euo pipefail
src=$(realpath "$1")
build=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
realmake=$(command -v make)

# Stand-ins that write what they were asked to do into $LOG.
mkdir "$work/bin"
stub() { printf '#!/bin/sh\n%s\n' "$2" >"$work/bin/$1" && chmod +x "$work/bin/$1"; }
stub apt-get 'echo "apt-get $*" >>"$LOG"'
stub make 'echo "make $*" >>"$LOG"'
stub id 'echo "$FAKE_UID"'

# The first two commands: the first code block's first two lines.
mapfile -t commands < <(awk '/^```sh$/ {on = 1; next} /^```$/ {exit} on' "$src/README.md" | head -2)
[ "${#commands[@]}" = 2 ] || fail "the README does not begin with two commands"
targets=(run test)
for uid in 0 1000; do
  rm -f "$work/bin/sudo"
  # Root has no sudo at all on a fresh system.
  [ "$uid" = 0 ] || stub sudo 'echo sudo >>"$LOG"; exec "$@"'
  for i in 0 1; do
    : >"$work/log"
    env -i PATH="$work/bin" LOG="$work/log" FAKE_UID="$uid" /bin/sh -c "${commands[$i]}" ||
      fail "command $((i + 1)) as uid $uid ended with $?: ${commands[$i]}"
    if [ "$uid" = 0 ]; then
      expected=$'apt-get update\napt-get install -y make\nmake '"${targets[$i]}"
    else
      expected=$'sudo\napt-get update\nsudo\napt-get install -y make\nmake '"${targets[$i]}"
    fi
    [ "$(cat "$work/log")" = "$expected" ] || fail "command $((i + 1)) as uid $uid did: $(cat "$work/log")"
  done
done

# The Makefile's own set-up uses sudo only when not root.
for uid in 0 1000; do
  recipe=$(PATH="$work/bin:$PATH" FAKE_UID=$uid "$realmake" -s -n -C "$src" deps PACKAGES=no-such-package)
  if [ "$uid" = 0 ]; then
    grep -q 'sudo' <<<"$recipe" && fail "make deps as root asks for sudo"
  else
    grep -q 'sudo apt-get install' <<<"$recipe" || fail "make deps as a user does not use sudo"
  fi
done

# make run starts the program from its install place, and make clean only
# removes build folders.
place="$work/home/.local/share/tarvel"
recipe=$("$realmake" -s -n -C "$src" run HOME="$work/home" BUILD="$build")
grep -qF -- "--prefix $place" <<<"$recipe" || fail "make run does not install into $place: $recipe"
grep -qF "run-tarvel $place/tarvel" <<<"$recipe" || fail "make run does not start $place/tarvel: $recipe"
clean=$("$realmake" -s -n -C "$src" clean HOME="$work/home")
[ "$clean" = "rm -rf build build-asan" ] || fail "make clean does more: $clean"
cmake --install "$build" --prefix "$place" >/dev/null
[ -x "$place/tarvel" ] || fail "the install has no program"
# The text reader is a file of its own beside the program, not a link into the build.
[ -x "$place/tarvel-extract" ] && [ ! -L "$place/tarvel-extract" ] || fail "the install has no text reader beside the program"
grep -q '^## Help$' "$place/README.md" || fail "the install has no README beside the program"
grep -qF "~/.local/share/tarvel/" "$src/README.md" || fail "the README does not say where the files live"

# The README's namespace form brings loopback up before the program starts.
line=$(grep -o "unshare -rn sh -c '[^']*'" "$src/README.md") || fail "no unshare form in the README"
grep -q 'xvfb-run -a ~/.local/share/tarvel/tarvel' "$src/README.md" || fail "no word on starting without a display"
if unshare -rn true 2>/dev/null; then
  stub probe '/sbin/ip -o link show lo | grep -q "[<,]UP[,>]"'
  eval "${line//\~\/.local\/share\/tarvel\/tarvel/$work/bin/probe}" || fail "loopback is down in: $line"
else
  echo "no user namespaces here: the unshare form is not tried"
fi
echo "README commands: as root and as a user, install place, loopback: ok"
