#!/usr/bin/env bash
# Times `vornbackup-cli run` against lftp's mirror (one connection) and wget -m, side by side,
# all three reading the same trees from a loopback vsftpd, and checks every copy against its
# tree. Not a test: it prints a table of times, rates, peak memory and the ratios we aim for.
#
#   (a) 3000 files of 1-32 KiB in 60 folders   vorn files/s >= lftp files/s
#   (b) one folder of 8000 files of 1 KiB       vorn time per file <= 1.5 x its time in (a)
#   (c) three files of 512 MiB                  vorn MB/s >= lftp MB/s
#   peak RSS of vorn under 64 MiB in (a) and (b)
#
# Usage: bench/run-bench.sh [REPS]   (default 3 timed runs per tool and tree; the median counts)
# Needs root once: it adds the FTP login user "vornrun" (shell /bin/bash) when missing and
# gives it a fresh random password on every run.
# Environment: VORN_BENCH_DIR   work folder (default /tmp/vorn-bench-engine), removed at the end
#              VORN_BENCH_KEEP  1: keep the generated trees there for the next run
#              VORN_BENCH_PASV  passive port range of vsftpd (default 47100-47299)
set -euo pipefail

reps=${1:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
work=${VORN_BENCH_DIR:-/tmp/vorn-bench-engine}
pasv=${VORN_BENCH_PASV:-47100-47299}
build=$root/build-release
cli=$build/src/app/vornbackup-cli
python=/usr/bin/python3
user=vornrun

for tool in /usr/sbin/vsftpd /usr/bin/lftp /usr/bin/wget /usr/bin/time $python; do
    [[ -x $tool ]] || { echo "run-bench: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done

echo "== Release build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_GUI=OFF \
    -DVORN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target vornbackup-cli >/dev/null

trees=$work/trees
mkdir -p "$work/copies"
chmod 755 "$work"
if [[ ! -f $trees/.complete ]]; then
    echo "== Generating the trees in $trees"
    rm -rf "$trees"
    "$python" - "$trees" <<'EOF'
import os, random, sys
top = sys.argv[1]
rng = random.Random(20130307)
folders = []
for d in range(6):
    folders.append("a/d%d" % d)
    folders += ["a/d%d/s%d" % (d, s) for s in range(9)]
for folder in folders + ["b", "c"]:
    os.makedirs(os.path.join(top, folder))
for i in range(3000):
    with open(os.path.join(top, folders[i % 60], "f%04d.bin" % i), "wb") as out:
        out.write(rng.randbytes(rng.randint(1024, 32768)))
for i in range(8000):
    with open(os.path.join(top, "b", "f%05d.bin" % i), "wb") as out:
        out.write(rng.randbytes(1024))
for i in range(3):
    with open(os.path.join(top, "c", "big%d.bin" % i), "wb") as out:
        for _ in range(512):
            out.write(rng.randbytes(1 << 20))
EOF
    chmod -R a+rX "$trees"
    touch "$trees/.complete"
fi

echo "== Loopback vsftpd"
id -u "$user" >/dev/null 2>&1 || useradd -M -d "$trees" -s /bin/bash "$user"
pass=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
echo "$user:$pass" | chpasswd
port=$("$python" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p /var/run/vsftpd/empty
cat >"$work/vsftpd.conf" <<EOF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=NO
chroot_local_user=YES
allow_writeable_chroot=YES
local_root=$trees
pasv_enable=YES
pasv_address=127.0.0.1
pasv_min_port=${pasv%-*}
pasv_max_port=${pasv#*-}
pam_service_name=vsftpd
secure_chroot_dir=/var/run/vsftpd/empty
seccomp_sandbox=NO
xferlog_enable=NO
dirmessage_enable=NO
max_clients=20
max_per_ip=20
EOF
/usr/sbin/vsftpd "$work/vsftpd.conf" >"$work/vsftpd.log" 2>&1 &
vsftpd_pid=$!
cleanup() {
    kill "$vsftpd_pid" 2>/dev/null || true
    wait "$vsftpd_pid" 2>/dev/null || true
    # The trees take a while to generate: VORN_BENCH_KEEP=1 keeps them for the next run.
    if [[ ${VORN_BENCH_KEEP:-0} == 1 ]]; then
        rm -rf "$work/copies"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
done
(exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "vsftpd did not start:" >&2; cat "$work/vsftpd.log" >&2; exit 1; }

db=$work/projects.db
rm -f "$db" # a kept one holds an earlier run's password
"$cli" --db "$db" list >/dev/null # creates the project table
"$python" - "$db" "$port" "$user" "$pass" <<'EOF'
import sqlite3, sys
db, port, user, password = sys.argv[1:]
with sqlite3.connect(db) as c:
    for tree in "abc":
        c.execute("insert into gm_ftp_plantable (ftpname, ftpsource, ftpdest, ftpip, ftpuser, ftppassword,"
                  " ftpport, ftpactive, ftpbackmode, ftptype, ftprule, ftpiscompress, ftpcompass)"
                  " values (?, ?, '', '127.0.0.1', ?, ?, ?, 0, 1, 1, '', 0, '')",
                  (tree, "/" + tree, user, password, port))
EOF

declare -A expected=([a]=3000 [b]=8000 [c]=3)
results=$work/results.txt
: >"$results"

# One timed copy of `tree` by `tool` into a new folder, then checked against the tree.
measure() {
    local tool=$1 tree=$2 rep=$3
    local dest=$work/copies/$tool-$tree-$rep timing=$work/timing check=ok
    sync # no run pays for the write-back of an earlier one
    case $tool in
    vorn)
        "$python" -c 'import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); c.execute("update gm_ftp_plantable set ftpdest = ? where ftpname = ?", (sys.argv[2], sys.argv[3])); c.commit()' \
            "$db" "$dest" "$tree"
        /usr/bin/time -f "%e %M %U %S" -o "$timing" "$cli" --db "$db" run "$tree" >"$work/vorn.out" || check=FAILED
        tail -n1 "$work/vorn.out" | grep -q "File(s):${expected[$tree]}, Failed Folder(s):0, Failed File(s):0." \
            || check=FAILED ;;
    lftp)
        /usr/bin/time -f "%e %M %U %S" -o "$timing" lftp -u "$user,$pass" -p "$port" \
            -e "set ftp:ssl-allow no; set ftp:passive-mode yes; set cmd:fail-exit yes; mirror --parallel=1 /$tree $dest; quit" \
            127.0.0.1 >/dev/null || check=FAILED ;;
    wget)
        /usr/bin/time -f "%e %M %U %S" -o "$timing" wget -q -m -nH --cut-dirs=1 -P "$dest" \
            "ftp://$user:$pass@127.0.0.1:$port/$tree/" || check=FAILED
        find "$dest" -name .listing -delete ;;
    esac
    diff -rq "$trees/$tree" "$dest" >/dev/null || check=MISMATCH
    # time's last line holds the figures; a line before it may say the command failed.
    local figures
    figures=$(tail -n1 "$timing")
    echo "$tool $tree $rep $figures $check" >>"$results"
    printf '  %-4s %s #%s: %6ss  %s\n' "$tool" "$tree" "$rep" "${figures%% *}" "$check"
    # Three big files take no time to delete; the many small ones wait for the end.
    [[ $tree != c ]] || rm -rf "$dest"
}

for tree in a b c; do
    echo "== Tree ($tree)"
    find "$trees/$tree" -type f -exec cat {} + >/dev/null # all tools start from a warm cache
    tools=(vorn lftp wget)
    for rep in $(seq "$reps"); do
        # Each tool takes its turn at going first.
        for i in 0 1 2; do
            measure "${tools[(rep + i) % 3]}" "$tree" "$rep"
        done
    done
done

echo
"$python" - "$results" <<'EOF'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
files = {"a": 3000, "b": 8000, "c": 3}
mib = {"a": None, "b": None, "c": 3 * 512}
runs = {}
for tool, tree, rep, seconds, rss_kb, user, system, check in rows:
    runs.setdefault((tool, tree), []).append((float(seconds), int(rss_kb), float(user) + float(system), check))
def median(tool, tree, i=0): return statistics.median(run[i] for run in runs[(tool, tree)])
def peak(tool, tree): return max(run[1] for run in runs[(tool, tree)]) / 1024
def ok(tool, tree): return all(run[3] == "ok" for run in runs[(tool, tree)])
print("%-5s %-4s %9s %10s %9s %9s %8s %10s %6s"
      % ("tree", "tool", "median s", "files/s", "ms/file", "MB/s", "cpu s", "peak MiB", "copy"))
for tree in "abc":
    for tool in ("vorn", "lftp", "wget"):
        t = median(tool, tree)
        rate = "%9.1f" % (mib[tree] / t) if mib[tree] else "%9s" % "-"
        print("%-5s %-4s %9.2f %10.0f %9.3f %s %8.2f %10.1f %6s"
              % (tree, tool, t, files[tree] / t, 1000 * t / files[tree], rate, median(tool, tree, 2),
                 peak(tool, tree), "ok" if ok(tool, tree) else "BAD"))
print()
a = files["a"] / median("vorn", "a") / (files["a"] / median("lftp", "a"))
b = (median("vorn", "b") / files["b"]) / (median("vorn", "a") / files["a"])
c = median("lftp", "c") / median("vorn", "c")
rss = max(peak("vorn", "a"), peak("vorn", "b"))
verdict = lambda good: "met" if good else "MISSED"
print("(a) vorn files/s / lftp files/s          = %.2f  (target >= 1.0)  %s" % (a, verdict(a >= 1.0)))
print("(b) vorn ms/file in (b) / ms/file in (a) = %.2f  (target <= 1.5)  %s" % (b, verdict(b <= 1.5)))
print("(c) vorn MB/s / lftp MB/s                = %.2f  (target >= 1.0)  %s" % (c, verdict(c >= 1.0)))
print("    vorn peak RSS in (a) and (b)         = %.1f MiB (target < 64)  %s" % (rss, verdict(rss < 64)))
print("    every copy identical to its tree     : %s" % verdict(all(ok(t, r) for t, r in runs)))
EOF
