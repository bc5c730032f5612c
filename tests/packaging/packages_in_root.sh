#!/bin/bash
# Runs inside a clean root (test_packages_in_root.sh makes it), as root, with
# the kit's packages, this script, installed_kit.sh, doc_blocks.py and the
# install page in /kit: installs the packages as a new user would
# (`apt-get install ./*.deb`), checks what they installed, runs the main job
# and SANE's scanimage under the virtual scanner with the system's stock
# SANE configuration, builds the install page's hosts against the installed
# headers, checks that scansim says so when umockdev's preload library is
# missing, and purges the packages (and what apt installed for them):
# nothing of the kit may be left.
set -uo pipefail
cd /kit || exit 1
source /kit/installed_kit.sh
export DEBIAN_FRONTEND=noninteractive
status=0
fail() { echo "FAIL: $*"; status=1; }
apt=(apt-get -y -q)
mapfile -t packages < <(for deb in /kit/*.deb; do dpkg-deb -f "$deb" Package; done)
echo "packages: ${packages[*]}"

# No service of a package starts in this root.
printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
chmod 755 /usr/sbin/policy-rc.d

# Every path of the root outside the folders that change by themselves.
snapshot() {
  find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp -o -path /kit \
    -o -path /root -o -path /var/log -o -path /var/cache -o -path /var/lib/apt -o -path /var/lib/dpkg \
    -o -path /etc/ld.so.cache -o -path '*/__pycache__' \) -prune -o -print | sort
}
snapshot >/kit/before

echo "== apt-get install ./*.deb"
# With the packages they recommend, as apt installs by default (the new root
# itself was made without them).
if ! "${apt[@]}" -o APT::Install-Recommends=true install ./*.deb >/kit/install.log 2>&1; then
  cat /kit/install.log; echo "FAIL: apt-get install ./*.deb"; exit 1
fi

# What the packages ship below /usr.
for deb in /kit/*.deb; do dpkg-deb --fsys-tarfile "$deb" | tar -t; done |
  sed -n 's|^\./usr/||p' | grep -v '/$' | sort >/kit/files
check_layout /kit/files || status=1
for program in ocrtool scan-demo scan-to-text scansim; do
  check_runpath "/usr/bin/$program" || status=1
done
for page in ocrtool scansim scan-to-text scan-demo; do
  man -w "$page" >/dev/null 2>&1 || fail "no manual page $page"
done
man -w 5 sane-scancore >/dev/null 2>&1 || fail "no manual page sane-scancore(5)"
if [[ " ${packages[*]} " == *" scanstation "* ]]; then
  man -w scanstation >/dev/null 2>&1 || fail "no manual page scanstation(1)"
fi
ldconfig -p | grep -q "libscancore.so.1 " || fail "libscancore.so.1 is not in the loader's cache"

# The rest runs with the system's folders only: a fresh home, the installed
# programs found on PATH.
mkdir -p /tmp/home /tmp/job
clean_env=(env -i HOME=/tmp/home PATH=/usr/bin:/bin LANG=C.UTF-8)

echo "== scansim run -- scan-to-text"
if (cd /tmp/job && "${clean_env[@]}" scansim run -- scan-to-text --out out) >/kit/job.log 2>&1; then
  grep -qi "paper remembers everything" /tmp/job/out/page.txt ||
    { fail "the main job's text is not the page's:"; head -5 /tmp/job/out/page.txt; }
  for file in preview.jpg original.jpg laser.jpg page.txt page.pdf scan.log laser.data; do
    [[ -s /tmp/job/out/$file ]] || fail "the main job wrote no $file"
  done
  # Its manual page names every file it wrote.
  page=$(man -w scan-to-text 2>/dev/null) && zcat -f "$page" | sed -n '/^\.SH FILES/,/^\.SH /p' >/kit/files-section
  for file in $(ls /tmp/job/out); do
    grep -qx "\.B $file" /kit/files-section || fail "scan-to-text(1) does not name $file, which scan-to-text wrote"
  done
else
  fail "scansim run -- scan-to-text:"; cat /kit/job.log
fi
if (cd /tmp/job && "${clean_env[@]}" scansim run --page out/original.jpg -- scan-to-text --out again --lang English,German) \
     >/kit/job2.log 2>&1; then
  grep -qi "paper remembers everything" /tmp/job/again/page.txt || fail "the job with --page and --lang recognised other text"
else
  fail "the main job with --page and --lang:"; cat /kit/job2.log
fi

echo "== scansim run -- scanimage, with the stock SANE configuration"
# sane-scancore recommends SANE; apt-get brings it and its frontends.
backends=$(grep -cv '^[[:space:]]*\(#\|$\)' /etc/sane.d/dll.conf 2>/dev/null)
echo "stock /etc/sane.d/dll.conf: ${backends:-no} backends; dll.d: $(ls /etc/sane.d/dll.d 2>/dev/null | tr '\n' ' ')"
if ! command -v scanimage >/dev/null; then
  fail "no scanimage after apt-get install ./*.deb (sane-scancore recommends SANE)"
else
  (cd /tmp/job && "${clean_env[@]}" scansim run -- scanimage -L) >/kit/sane.log 2>&1
  rc=$?
  if [[ $rc -ne 0 ]] || ! grep -q "scancore:04fc:1101" /kit/sane.log; then
    fail "scansim run -- scanimage -L (exit $rc) does not list the camera:"; cat /kit/sane.log
  fi
  (cd /tmp/job && "${clean_env[@]}" scansim run -- scanimage -d scancore:04fc:1101 --format=png -o page.png) \
    >/kit/scan.log 2>&1 || { fail "scansim run -- scanimage -d scancore:04fc:1101 does not scan:"; cat /kit/scan.log; }
  [[ $(head -c 4 /tmp/job/page.png | od -An -c | tr -d ' ') == 211PNG ]] || fail "scanimage wrote no PNG page"
fi

echo "== the install page's hosts against the installed headers"
"${clean_env[@]}" bash -c "source /kit/installed_kit.sh; build_and_run_hosts /kit/install.md /tmp/hosts" || status=1

echo "== scansim without umockdev"
dpkg -r --force-depends umockdev >/kit/umockdev.log 2>&1 || { cat /kit/umockdev.log; fail "cannot remove umockdev"; }
(cd /tmp/job && "${clean_env[@]}" scansim run -- sh -c 'echo ran') >/kit/nopreload.out 2>/kit/nopreload.err
rc=$?
[[ $rc -eq 2 ]] || fail "scansim without umockdev exited $rc, not 2"
grep -q ran /kit/nopreload.out && fail "scansim ran its command without umockdev's preload library"
grep -q "^scansim: umockdev's preload library libumockdev-preload.so.0 could not be loaded (is the package umockdev installed?)" \
  /kit/nopreload.err || { fail "scansim does not say what is missing:"; cat /kit/nopreload.err; }
"${apt[@]}" install umockdev >>/kit/umockdev.log 2>&1 && apt-mark auto umockdev >/dev/null ||
  { cat /kit/umockdev.log; fail "cannot install umockdev again"; }

echo "== purging them"
# What the packages installed, to look for afterwards.
for pkg in "${packages[@]}"; do dpkg -L "$pkg"; done | sort -u >/kit/installed
if ! "${apt[@]}" purge "${packages[@]}" >/kit/purge.log 2>&1 || ! "${apt[@]}" autoremove --purge >>/kit/purge.log 2>&1; then
  cat /kit/purge.log; fail "the packages do not purge cleanly"
fi
for pkg in "${packages[@]}"; do
  dpkg-query -W -f='${db:Status-Status}\n' "$pkg" 2>/dev/null | grep -qv '^not-installed$' && fail "$pkg is still known to dpkg"
done
while read -r path; do
  [[ -e $path && ! -d $path ]] && fail "$path is left after the purge"
done </kit/installed
ldconfig -p | grep -q "libscancore.so.1 " && fail "libscancore.so.1 is still in the loader's cache"
snapshot >/kit/after
rm -f /usr/sbin/policy-rc.d
# Paths that came with the install and stayed: none may be the kit's (one of
# its packages' paths, or named after it). The purged dependencies may leave
# files of their own (certificates, account backups); those are listed only.
comm -13 /kit/before /kit/after >/kit/new
grep -xFf /kit/installed /kit/new >/kit/left-kit
grep -E 'scancore|scansim|scankit|ocrtool|zeb|FREngine|scan-to-text|scan-demo' /kit/new >>/kit/left-kit
if [[ -s /kit/left-kit ]]; then
  fail "the purge left paths of the kit:"; sort -u /kit/left-kit | head -40
fi
others=$(grep -cvxFf /kit/left-kit /kit/new || true)
if [[ $others -ne 0 ]]; then
  echo "note: the purged dependencies left $others paths of their own, below:"
  grep -vxFf /kit/left-kit /kit/new | cut -d/ -f1-4 | sort | uniq -c | sort -rn | head -8
fi

[[ $status -eq 0 ]] && echo "ok: installed with apt-get, used (main job, scanimage, hosts) and purged without a trace"
exit $status
