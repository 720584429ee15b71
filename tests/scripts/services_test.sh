#!/usr/bin/env bash
# setup.sh installs only the missing packages, keeps the installation from
# starting services (a policy-rc.d of its own while apt-get runs), and
# disables and stops again every service the installation enabled or
# started, leaving services that were enabled or running before alone. The
# package tools and systemctl are stand-ins that keep their state in files.
set -uo pipefail
top=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/zuv-services-XXXXXX")
trap 'rm -rf "$work"' EXIT
bin=$work/bin state=$work/state
mkdir -p "$bin" "$state/enabled" "$state/running"
touch "$state/enabled/old.service" "$state/running/old.service" "$state/running/busy.service"

cat >"$bin/dpkg-query" <<'TOOL'
#!/usr/bin/env bash
# Installed: "present" and whatever the stand-in apt-get installed.
for p; do :; done
if [ "$p" = present ] || [ -e "$STATE/installed-$p" ]; then printf 'install ok installed'; exit 0; fi
exit 1
TOOL
cat >"$bin/apt-get" <<'TOOL'
#!/usr/bin/env bash
echo "apt-get $*" >>"$STATE/calls"
[ "$1" = install ] || exit 0
# What the packaged service's maintainer script asks the policy layer.
if [ -x "$POLICY" ] && ! "$POLICY" nginx start; then echo "policy refused start" >>"$STATE/calls"; fi
for p; do case "$p" in -*|install) ;; *) touch "$STATE/installed-$p" ;; esac; done
touch "$STATE/enabled/nginx.service" "$STATE/running/nginx.service"
TOOL
cat >"$bin/systemctl" <<'TOOL'
#!/usr/bin/env bash
case "$1" in
  list-unit-files) ls "$STATE/enabled" | sed 's/$/ enabled enabled/' ;;
  list-units) ls "$STATE/running" | sed 's/$/ loaded active running x/' ;;
  disable) echo "disable ${*: -1}" >>"$STATE/calls"; rm -f "$STATE/enabled/${*: -1}" ;;
  stop) echo "stop ${*: -1}" >>"$STATE/calls"; rm -f "$STATE/running/${*: -1}" ;;
esac
TOOL
printf '#!/usr/bin/env bash\nexec "$@"\n' >"$bin/sudo"
chmod +x "$bin"/*
printf '[server]\npresent\n[tests]\nnginx-like\n' >"$work/packages.txt"

fail=0
check() { if ! eval "$1"; then echo "FAIL: $2"; fail=1; fi; }
PATH=$bin:$PATH STATE=$state POLICY=$work/policy-rc.d ZUV_POLICY_RC_D=$work/policy-rc.d \
  ZUV_PACKAGES_FILE=$work/packages.txt bash "$top/scripts/setup.sh" --install-only >"$work/out" 2>&1
status=$?
calls=$(cat "$state/calls" 2>/dev/null)
check '[ $status -eq 0 ]' "setup.sh failed: $(cat "$work/out")"
check 'grep -qx "apt-get install -y -qq --no-install-recommends nginx-like" <<<"$calls"' \
  "only the missing package is installed: $calls"
check 'grep -qx "policy refused start" <<<"$calls"' "the installation could start services"
check '[ ! -e "$work/policy-rc.d" ]' "the policy file is left behind"
check 'grep -qx "disable nginx.service" <<<"$calls"' "the new service is not disabled: $calls"
check 'grep -qx "stop nginx.service" <<<"$calls"' "the new service is not stopped: $calls"
check '! grep -q "old.service\|busy.service" <<<"$calls"' "a service that was there before was touched: $calls"
check '[ "$(ls "$state/enabled")" = old.service ]' "enabled afterwards: $(ls "$state/enabled")"
check '[ "$(ls "$state/running" | tr "\n" " ")" = "busy.service old.service " ]' \
  "running afterwards: $(ls "$state/running")"

# With nothing missing, nothing is installed at all.
rm -f "$state/calls"
PATH=$bin:$PATH STATE=$state POLICY=$work/policy-rc.d ZUV_POLICY_RC_D=$work/policy-rc.d \
  ZUV_PACKAGES_FILE=$work/packages.txt bash "$top/scripts/setup.sh" --install-only >"$work/out" 2>&1
check '[ ! -e "$state/calls" ]' "a second run called: $(cat "$state/calls" 2>/dev/null)"
[ $fail -eq 0 ] && echo "ok: services left as they were"
exit $fail
