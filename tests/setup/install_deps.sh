#!/usr/bin/env bash
# scripts/install-deps on a faked machine: dpkg-query, apt-get, sudo and id are shims, and the
# PATH holds nothing else but a few basic tools, so neither the real package database nor a
# real sudo is ever reached. Each case checks the exit status, what the script printed and
# what it asked apt for.
#   install_deps.sh SOURCE_DIR
set -uo pipefail
script=$1/scripts/install-deps
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# --- the shims -------------------------------------------------------------------------
# State of the fake machine, in files under $FAKE:
#   installed   packages installed, one a line (apt-get install adds to it through dpkg)
#   removed     packages removed with their configuration kept (status config-files)
#   calls       every call of apt-get and sudo, one a line, with the effective user
# and in the environment: FAKE_EUID (the user id) and FAKE_APT_FAIL (update or install).
# DPKG_ADMINDIR, as for the real tools, puts the package database elsewhere than $FAKE.
mkdir -p "$work/tools" "$work/sudo"
for tool in bash sh env cat sed tr grep sort mkdir rm; do
  ln -s "$(command -v "$tool")" "$work/tools/$tool"
done

cat >"$work/tools/dpkg-query" <<'EOF'
#!/bin/bash
# Like dpkg-query -W -f=FORMAT: a line per known package, an error and status 1 for any
# package the database never saw.
FAKE=${DPKG_ADMINDIR:-$FAKE}
format='${binary:Package}\t${Version}\n'
names=()
if [ "${1:-}" = -s ] || [ "${1:-}" = --status ]; then   # like dpkg -s
  shift
  [ $# -eq 1 ] || { echo "dpkg-query shim: unexpected arguments" >&2; exit 2; }
  if grep -qx -- "$1" "$FAKE/installed" 2>/dev/null; then state="install ok installed"
  elif grep -qx -- "$1" "$FAKE/removed" 2>/dev/null; then state="deinstall ok config-files"
  else echo "dpkg-query: package '$1' is not installed and no information is available" >&2; exit 1
  fi
  printf 'Package: %s\nStatus: %s\nVersion: 1.0\n' "$1" "$state"
  exit 0
fi
for a in "$@"; do
  case $a in
    -W|--show) ;;
    # FAKE_QUERY=plain: a front end that knows no formats and lists name and version.
    -f=*|--showformat=*) [ "${FAKE_QUERY:-}" = plain ] || format=${a#*=} ;;
    -*) echo "dpkg-query shim: unexpected option $a" >&2; exit 2 ;;
    *) names+=("$a") ;;
  esac
done
status=0
for n in "${names[@]}"; do
  if grep -qx -- "$n" "$FAKE/installed" 2>/dev/null; then state=installed
  elif grep -qx -- "$n" "$FAKE/removed" 2>/dev/null; then state=config-files
  else echo "dpkg-query: no packages found matching $n" >&2; status=1; continue
  fi
  line=$format
  line=${line//'${db:Status-Status}'/$state}
  line=${line//'${Status}'/"install ok $state"}
  line=${line//'${Package}'/$n}
  line=${line//'${binary:Package}'/$n}
  line=${line//'${Version}'/1.0}
  printf "${line//\\t/\t}"
done
exit $status
EOF

cat >"$work/tools/apt-get" <<'EOF'
#!/bin/bash
echo "apt-get uid=${FAKE_EUID} $*" >>"$FAKE/calls"
if [ "${FAKE_EUID}" != 0 ]; then
  echo "E: Could not open lock file /var/lib/dpkg/lock-frontend - open (13: Permission denied)" >&2
  exit 100
fi
# As strict as a minimal stand-in: the operation is the first argument, options follow.
command=$1
shift
case $command in
  update|install) ;;
  *) echo "E: Invalid operation $command" >&2; exit 100 ;;
esac
packages=()
for a in "$@"; do
  case $a in
    -*) ;;
    *) packages+=("$a") ;;
  esac
done
if [ "${FAKE_APT_FAIL:-}" = "$command" ]; then
  echo "E: the $command step failed (shim)" >&2
  exit 100
fi
# As apt does, the packages are unpacked and recorded by the dpkg it finds.
[ "$command" = install ] && { dpkg --record "${packages[@]}" || exit 100; }
exit 0
EOF

cat >"$work/tools/dpkg" <<'EOF'
#!/bin/bash
# Like dpkg -s PACKAGE: its status paragraph, or an error and status 1. FAKE_DPKG=none: a
# dpkg that answers nothing of the kind.
FAKE=${DPKG_ADMINDIR:-$FAKE}
if [ "$1" = --record ]; then   # what apt-get install has it do
  shift
  printf '%s\n' "$@" >>"$FAKE/installed"
  exit 0
fi
[ "${FAKE_DPKG:-}" != none ] || { echo "dpkg shim: no such option" >&2; exit 2; }
[ "$1" = -s ] && [ $# -eq 2 ] || { echo "dpkg shim: unexpected arguments $*" >&2; exit 2; }
if grep -qx -- "$2" "$FAKE/installed" 2>/dev/null; then state="install ok installed"
elif grep -qx -- "$2" "$FAKE/removed" 2>/dev/null; then state="deinstall ok config-files"
else echo "dpkg-query: package '$2' is not installed and no information is available" >&2; exit 1
fi
printf 'Package: %s\nStatus: %s\nVersion: 1.0\n' "$2" "$state"
EOF

# FAKE_SUDO=secure: a sudo that, as a real one does, sets a PATH of its own ($SECURE here)
# and drops the rest of the caller's environment (here the variables that place the package
# database). That PATH leads to another apt-get and another dpkg: ones that succeed and
# install nothing, as a machine's real ones would for packages only the fake database knows.
cat >"$work/sudo/sudo" <<'EOF'
#!/bin/bash
echo "sudo uid=${FAKE_EUID} $*" >>"$FAKE/calls"
if [ "${FAKE_SUDO:-}" = secure ]; then
  export PATH=$SECURE
  unset DPKG_ADMINDIR DPKG_ROOT APT_CONFIG
fi
FAKE_EUID=0 exec "$@"
EOF
mkdir -p "$work/secure"
ln -s "$(command -v env)" "$work/secure/env"
for tool in apt-get dpkg; do
  printf '#!/bin/bash\necho "other %s uid=${FAKE_EUID} $*" >>"$FAKE/calls"\nexit 0\n' "$tool" >"$work/secure/$tool"
done
chmod +x "$work/secure/"*

cat >"$work/tools/id" <<'EOF'
#!/bin/bash
[ "$*" = "-u" ] || { echo "id shim: unexpected arguments $*" >&2; exit 2; }
echo "$FAKE_EUID"
EOF
chmod +x "$work/tools/"* "$work/sudo/sudo"

# --- the package lists, read from the script itself --------------------------------------
# The lists must not be copied here: a package added to the script is then checked too.
list_of() {   # list_of run|test: the packages the script installs for that target
  bash -c "$(sed -n '/^run_packages=(/,/^)/p; /^test_packages=(/,/^)/p' "$script")
    if [ $1 = run ]; then printf '%s\n' \"\${run_packages[@]}\"
    else printf '%s\n' \"\${run_packages[@]}\" \"\${test_packages[@]}\"; fi"
}
mapfile -t run_list < <(list_of run)
mapfile -t test_list < <(list_of test)
if [ ${#run_list[@]} -lt 5 ] || [ ${#test_list[@]} -le ${#run_list[@]} ]; then
  echo "FAIL: could not read the package lists from $script"; exit 1
fi

# --- one case --------------------------------------------------------------------------
# run_case NAME TARGET EUID SUDO(yes|no) APT_FAIL(|update|install) INSTALLED... -- then the checks
case_name=
run_case() {
  case_name=$1 target=$2 euid=$3 sudo=$4 apt_fail=$5
  shift 5
  export FAKE="$work/case-$case_name"
  mkdir -p "$FAKE"
  : >"$FAKE/calls"
  printf '%s\n' "$@" | grep -v '^removed:' | sed '/^$/d' >"$FAKE/installed"
  printf '%s\n' "$@" | sed -n 's/^removed://p' >"$FAKE/removed"
  local path="$work/tools"
  [ "$sudo" = yes ] && path="$path:$work/sudo"
  local admin=()
  if [ -n "${FAKE_ADMIN:-}" ]; then   # the database in a folder of its own, named by DPKG_ADMINDIR
    mkdir -p "$FAKE/admin"
    mv "$FAKE/installed" "$FAKE/removed" "$FAKE/admin/"
    admin=(DPKG_ADMINDIR="$FAKE/admin")
  fi
  env FAKE_EUID=$euid FAKE_APT_FAIL=$apt_fail FAKE_QUERY=${FAKE_QUERY:-} FAKE_DPKG=${FAKE_DPKG:-} \
    FAKE_SUDO=${FAKE_SUDO:-} SECURE="$work/secure" PATH=$path "${admin[@]}" \
    "$BASH" "$script" "$target" >"$FAKE/out" 2>"$FAKE/err" </dev/null
  status=$?
  out=$(cat "$FAKE/out") err=$(cat "$FAKE/err") calls=$(cat "$FAKE/calls")
}
fail() {
  echo "FAIL [$case_name]: $*"
  echo "  status $status; stdout: ${out:-(empty)}"; echo "  stderr: ${err:-(empty)}"
  echo "  calls: ${calls:-(none)}"
  failures=$((failures + 1))
}
expect_status() { [ "$status" -eq "$1" ] || fail "exit status $status, expected $1"; }
expect_no_apt() { [ -z "$calls" ] || fail "apt-get or sudo was called"; }
# The install call names exactly these packages, in the script's order.
expect_install() {
  local want="$*" line
  line=$(grep '^apt-get .* install ' <<<"$calls" | head -n1)
  [ -n "$line" ] || { fail "apt-get install was not called"; return; }
  local got=() word
  for word in ${line#* install }; do [[ $word == -* ]] || got+=("$word"); done
  local asked="${got[*]}"
  [ "$asked" = "$want" ] || fail "apt-get install asked for '$asked', expected '$want'"
  grep -q '^apt-get .* update' <<<"$calls" || fail "apt-get update was not called"
}
expect_said() {   # expect_said stdout|stderr TEXT...: each text appears there
  local where=$1 text; shift
  local stream=$out; [ "$where" = stderr ] && stream=$err
  for text in "$@"; do
    [[ $stream == *"$text"* ]] || fail "$where does not say '$text'"
  done
}
without() {   # without LIST... -- NAMES...: LIST minus NAMES, in order
  local -a keep=() drop=()
  while [ "$1" != -- ]; do keep+=("$1"); shift; done; shift
  drop=("$@")
  local p d skip
  for p in "${keep[@]}"; do
    skip=
    for d in "${drop[@]}"; do [ "$p" = "$d" ] && skip=1; done
    [ -n "$skip" ] || echo "$p"
  done
}

# --- the cases -------------------------------------------------------------------------
# Nothing missing: silent, status 0, apt never asked; as a user, sudo never asked either.
for target in run test; do
  list=("${run_list[@]}"); [ $target = test ] && list=("${test_list[@]}")
  run_case "complete-$target" $target 1000 yes "" "${list[@]}"
  expect_status 0; expect_no_apt
  [ -z "$out$err" ] || fail "printed something although nothing was missing"
done

# `run` on a complete build machine needs nothing of the test packages.
run_case run-ignores-test-packages run 1000 yes "" "${run_list[@]}"
expect_status 0; expect_no_apt

# Some missing, as root: apt directly, exactly the missing ones (a removed package whose
# configuration was kept counts as missing), and the script says which.
mapfile -t have < <(without "${test_list[@]}" -- cmake qt6-base-dev hyperfine xvfb)
run_case some-missing-root test 0 yes "" "${have[@]}" removed:hyperfine
expect_status 0
expect_install cmake qt6-base-dev hyperfine xvfb
grep -q '^sudo' <<<"$calls" && fail "used sudo as root"
expect_said stdout "installing cmake qt6-base-dev hyperfine xvfb"

# A bare machine, as a user with sudo: every package of the target, each apt call through
# sudo; `run` asks for none of the test packages.
for target in run test; do
  list=("${run_list[@]}"); [ $target = test ] && list=("${test_list[@]}")
  run_case "bare-sudo-$target" $target 1000 yes ""
  expect_status 0
  expect_install "${list[@]}"
  [ "$(grep -c '^sudo uid=1000 env .*DEBIAN_FRONTEND=noninteractive [^ ]*apt-get ' <<<"$calls")" -eq 2 ] ||
    fail "apt-get update and install were not both run through sudo"
  grep -q '^apt-get uid=0 ' <<<"$calls" || fail "apt-get did not run as root"
  expect_said stdout "installing ${list[*]}"
done
for p in hyperfine xvfb imagemagick libgtest-dev; do
  [[ " ${run_list[*]} " == *" $p "* ]] && { case_name=run-list; fail "make run would install $p"; }
done
status=0 out= err= calls=   # the checks below run no case
# What every build runs, `make run`'s included: without help2man the configure stops (and an
# install after `make run` would lack the man pages).
for p in cmake ninja-build help2man gettext; do
  [[ " ${run_list[*]} " == *" $p "* ]] || { case_name=run-list; fail "make run would not install $p"; }
done

# The README's table names, for each command, the list the Makefile has it install.
case_name=readme
makefile=$1/Makefile readme=$1/README.md
test_targets=$(sed -n 's/^\(.*\): DEPS = test$/\1/p' "$makefile")
[ -n "$test_targets" ] || fail "no target of the Makefile asks for the test list"
row_of() { grep -F "| \`scripts/install-deps $1\`" "$readme"; }
for target in $test_targets; do
  row_of test | grep -qF "\`make $target\`" || fail "the README's test row does not name make $target"
  row_of run | grep -qF "\`make $target\`" && fail "the README's run row names make $target"
done
for target in run; do
  row_of run | grep -qF "\`make $target\`" || fail "the README's run row does not name make $target"
done

# A bare machine as root, twice: the packages apt installed are then seen as installed
# (status 0, the count said), also where dpkg-query knows no formats and dpkg -s answers.
for query in "" plain; do
  FAKE_QUERY=$query run_case "bare-root${query:+-$query}" test 0 no ""
  expect_status 0
  expect_install "${test_list[@]}"
  expect_said stdout "installed ${#test_list[@]} package(s)"
done
mapfile -t have < <(without "${test_list[@]}" -- sox)
FAKE_QUERY=plain run_case plain-query-removed test 0 no "" "${have[@]}" removed:sox
expect_status 0; expect_install sox
# Neither formats nor dpkg -s: dpkg-query -s tells.
FAKE_QUERY=plain FAKE_DPKG=none run_case bare-root-query-status test 0 no ""
expect_status 0
expect_install "${test_list[@]}"
expect_said stdout "installed ${#test_list[@]} package(s)"

# A bare machine as a user whose sudo sets a PATH of its own and drops the environment: the
# apt-get found on the user's PATH (the one beside the dpkg-query that checks) installs, with
# the dpkg of that PATH and into the database the user's DPKG_ADMINDIR names, not the ones
# sudo's own environment leads to.
for admin in "" yes; do
  FAKE_ADMIN=$admin FAKE_SUDO=secure run_case "bare-sudo-own-path${admin:+-admindir}" test 1000 yes ""
  expect_status 0
  expect_install "${test_list[@]}"
  grep -q '^other ' <<<"$calls" && fail "sudo's own apt-get or dpkg was run"
  expect_said stdout "installed ${#test_list[@]} package(s)"
done

# A user without sudo: status 1, a clear message naming the missing packages, apt untouched.
mapfile -t have < <(without "${run_list[@]}" -- libebur128-dev)
run_case no-sudo run 1000 no "" "${have[@]}"
expect_status 1; expect_no_apt
expect_said stderr "libebur128-dev" "root"

# apt failing, at either step: status 1, the step and what is still missing on stderr, and
# no claim of success.
# As a user the message names sudo, which may be what refused.
for step in update install; do
  for euid in 0 1000; do
    mapfile -t have < <(without "${test_list[@]}" -- sox lame)
    run_case "apt-fails-$step-uid$euid" test $euid yes "$step" "${have[@]}"
    expect_status 1
    command="apt-get $step"; [ $euid = 0 ] || command="sudo $command"
    expect_said stderr "'$command' failed" "sox lame"
    [[ $out == *installed* ]] && fail "claims to have installed something"
  done
done

[ $failures -eq 0 ] && echo "install-deps: every case passed"
exit $(( failures > 0 ))
