#!/usr/bin/env bash
# The workflow against a single run, on generated data (15 raw files, plain and gzip, two
# sharing a result name, one without a hit, two result files there before the run), in
# 3 shards:
#   1. the result folder equals, byte for byte, one `orvalis run` over the same folder;
#   2. a shard failing (a corrupt gzip file) fails the workflow with a message naming the
#      file and leaves the result folder as it was; once the file is mended, a re-run runs
#      exactly the shards without a flag of success in the work folder (the failed one, and
#      any the failure kept from finishing) and the merge, and the folder equals the single
#      run's;
#   3. a merge that snakemake is made to run again appends nothing twice;
#   4. the report step, asked for, writes its summary;
#   the database's index is built once, in a job of its own, and not again on a re-run;
#   an index given in the configuration is used and none built;
#   5. (slurm) a shard job cancelled while it runs: as 2, with the shard's raw files named;
#   6. (slurm) Ctrl-C on snakemake cancels its jobs and leaves the result folder alone;
#   7. (local) names with a tab, a backslash or a line break as one run has them; a
#      setting out of range refused before the first job.
# Usage: run_tests.sh local|slurm ORVALIS_BINARY
# slurm: the jobs go through a one-node Slurm started here by scripts/slurm-up and stopped
# by scripts/slurm-down on every way out.
set -euo pipefail

executor="${1:?usage: run_tests.sh local|slurm ORVALIS_BINARY}"
orvalis="$(realpath "${2:?usage: run_tests.sh local|slurm ORVALIS_BINARY}")"
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/orvalis-workflow-XXXXXX")"
slurm=""
passed=0
failed=0

cleanup() {
  [ -n "$slurm" ] && "$source_dir/scripts/slurm-down" "$slurm"
  [ -n "$slurm" ] && rm -rf "$slurm"
  if [ -n "${ORVALIS_KEEP_TEST_FOLDER:-}" ]; then echo "kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

check() {  # name, then a command that must succeed
  local name="$1"
  shift
  if "$@"; then
    echo "ok: $name"
    passed=$((passed + 1))
  else
    echo "FAILED: $name"
    failed=$((failed + 1))
  fi
}

# The shards of a work folder that have no flag of success, one name a line, in order:
# those a re-run must run, whichever had finished when the failure came.
unfinished_shards() {
  local list shard
  for list in "$1"/shards/*.list; do
    shard="$(basename "$list" .list)"
    [ -e "$1/results/$shard.done" ] || echo "$shard"
  done
}

# The shards a snakemake log ran, one name a line, in order.
shards_run() { awk '/^(local)?rule /{rule = $2} rule == "shard:" && $1 == "wildcards:" {sub("shard=", "", $2); print $2}' "$1" | sort; }

# A re-run's log against the shards it had to run: exactly those, and the merge once.
reran_exactly() {  # log, expected shard names (one a line)
  local ran
  ran="$(shards_run "$1")"
  [ "$ran" = "$2" ] || { echo "the re-run ran shards '${ran//$'\n'/ }', not '${2//$'\n'/ }'"; return 1; }
  [ "$(grep -cE '^(local)?rule merge:' "$1")" -eq 1 ] || { echo "the re-run did not merge once"; return 1; }
}

# The shard (its name) whose list holds a raw file.
shard_of() { basename "$(grep -lxF "$2" "$1"/shards/*.list)" .list; }

same_folder() { diff -r "$1" "$2" > "$work/diff.txt" 2>&1 || { cat "$work/diff.txt"; return 1; }; }

cd "$work"
python3 "$source_dir/tests/workflow/make_data.py" data
settings=(tree_length=40 speed=2 stop_if_hit=false)

# Result files there before the run: of the run's first raw file (which gets the header
# row) and of one in the middle. Their rows are those of one window of tree length 40 hit
# 7 and 3 times, as a run would write them.
seed_results() {
  mkdir -p "$1"
  { printf 'File\tGene\tNucl Position\tHit Occurence\n'; for p in $(seq 0 39); do printf 's05\tgene00\t%d\t7\n' "$p"; done; } \
    > "$1/s05.fastq.gz.txt"
  for p in $(seq 0 39); do printf 'dup\tgene01\t%d\t3\n' "$p"; done > "$1/dup.txt"
}

# The single run every workflow run is held against.
seed_results reference
"$orvalis" run --quiet --db data/db.fasta --raw data/raw --out reference \
  --tree-length 40 --speed 2 --stop-if-hit false 2> reference.err
[ "$(find reference -name '*.txt' | wc -l)" -eq 14 ] || { echo "the reference run did not write 14 result files" >&2; exit 1; }
[ -f reference/nohit.fastq.txt ] && [ ! -s reference/nohit.fastq.txt ] || { echo "the reference run found hits in random reads" >&2; exit 1; }
# Its read evidence beside each result file, which the workflow's merge must carry whole.
[ "$(find reference -name '*.evidence.tsv' | wc -l)" -eq 14 ] || { echo "the reference run did not write 14 evidence files" >&2; exit 1; }
[ "$(grep -c '^## orvalis read evidence 1$' reference/dup.evidence.tsv)" -ge 2 ] || { echo "the reference run did not write a section per raw file of dup" >&2; exit 1; }

profile=()
if [ "$executor" = slurm ]; then
  slurm="$("$source_dir/scripts/slurm-up")"
  export SLURM_CONF="$slurm/slurm.conf"
  profile=(--profile "$source_dir/workflow/profiles/slurm" --latency-wait 5)
  # Snakemake 7 checks cluster jobs every 10 s, every second when CI is set.
  export CI=true
else
  profile=(--cores 4)
fi

workflow() {  # out folder, log file, more config
  local out="$1" log="$2"
  shift 2
  snakemake -s "$source_dir/workflow/Snakefile" "${profile[@]}" \
    --config db=data/db.fasta raw=data/raw/ out="$out" orvalis="$orvalis" shards=3 threads=2 \
    mem_mb=500 report=false "${settings[@]}" "$@" > "$log" 2>&1
}

# 1. A clean run.
seed_results res1
check "$executor: the workflow succeeds" workflow res1/ run1.log
check "$executor: 3 shards" test "$(ls res1.orvalis-work/shards | wc -l)" -eq 3
check "$executor: raw files sharing a result name in one shard" \
  test "$(grep -l 'dup\.' res1.orvalis-work/shards/*.list | wc -l)" -eq 1
check "$executor: shard 000 holds the run's first raw file" \
  test "$(head -n 1 res1.orvalis-work/shards/000.list)" = "$(head -n 1 res1.orvalis-work/listing.tsv | cut -f 1)"
check "$executor: every raw file in one shard" \
  test "$(cat res1.orvalis-work/shards/*.list | sort)" = "$(cut -f 1 res1.orvalis-work/listing.tsv | sort)"
check "$executor: the result folder equals the single run's" same_folder reference res1
check "$executor: the index is built once, in a job of its own" test "$(grep -c '^rule index:' run1.log)" -eq 1

# 3. The merge run again (its flag removed, as a changed rule would make snakemake do).
rm res1.orvalis-work/merge.done
check "$executor: a repeated merge succeeds" workflow res1/ run1b.log
check "$executor: ... and says it had been done" grep -q "Already merged" res1.orvalis-work/logs/merge.log
check "$executor: ... and appends nothing twice" same_folder reference res1

# The report, asked for afterwards, into a folder of its own: only the report step runs.
check "$executor: the report step succeeds" workflow res1/ run1c.log report=true report_out=report1/
check "$executor: ... and writes the summary" test -s report1/orvalis_summary.tsv
check "$executor: ... and leaves the result folder alone" same_folder reference res1

# 2. A shard fails: one gzip raw file cut short inside its compressed data.
seed_results res2
bad=data/raw/s01.fastq.gz
cp "$bad" good.gz
head -c "$(($(stat -c %s good.gz) / 2))" good.gz > "$bad"
cp -r res2 res2.before
if workflow res2/ run2.log; then
  check "$executor: the workflow fails with a corrupt raw file" false
else
  check "$executor: the workflow fails with a corrupt raw file" true
fi
check "$executor: the message names the raw file" grep -q "orvalis: error: raw read file '$bad'" run2.log
check "$executor: the result folder is unchanged" same_folder res2.before res2
cp good.gz "$bad"
left="$(unfinished_shards res2.orvalis-work)"
check "$executor: the failed shard has no flag of success" \
  grep -qxF "$(shard_of res2.orvalis-work "$bad")" <<< "$left"
check "$executor: the re-run succeeds" workflow res2/ run3.log
check "$executor: the re-run runs exactly the unfinished shards, and the merge" reran_exactly run3.log "$left"
check "$executor: ... and builds no index" test "$(grep -c '^rule index:' run3.log)" -eq 0
check "$executor: the result folder equals the single run's" same_folder reference res2
check "$executor: a third run has nothing to do" workflow res2/ run4.log
check "$executor: ... and the folder is still the single run's" same_folder reference res2

# An index given in the configuration: every shard maps it, none is built.
"$orvalis" index --quiet --db data/db.fasta --tree-length 40 --out given.orvi
seed_results res5
check "$executor: with a given index the workflow succeeds" workflow res5/ run8.log index="$work/given.orvi"
check "$executor: ... builds no index" test "$(grep -c '^rule index:' run8.log)" -eq 0
check "$executor: ... and the result folder equals the single run's" same_folder reference res5

# Without read evidence: the single run's result files, and no evidence file.
seed_results res6
check "$executor: without read evidence the workflow succeeds" workflow res6/ run9.log read_evidence=false
check "$executor: ... writes no evidence file" test "$(find res6 -name '*.evidence.tsv' | wc -l)" -eq 0
check "$executor: ... and the single run's result files" diff -r -x '*.evidence.tsv' reference res6

# Compressed result files: each inflates to the single run's, beside its plain evidence;
# the merged folder is the results' one copy (no shard keeps its own).
seed_results res7
for f in res7/*.txt; do gzip -n -c "$f" > "$f.gz" && rm "$f"; done
check "$executor: with compress=true the workflow succeeds" workflow res7/ run11.log compress=true
check "$executor: ... writes no plain result file" test "$(find res7 -name '*.txt' | wc -l)" -eq 0
inflated_same() {
  mkdir -p res7.plain && cp res7/*.evidence.tsv res7.plain/
  for f in res7/*.txt.gz; do zcat "$f" > "res7.plain/$(basename "$f" .gz)"; done
  same_folder reference res7.plain
}
check "$executor: ... and its files inflate to the single run's" inflated_same
check "$executor: ... and the shards keep no copy" test -z "$(find res7.orvalis-work/results -mindepth 1 -type d)"
rm res7.orvalis-work/merge.done
check "$executor: ... a repeated merge succeeds" workflow res7/ run11b.log compress=true
check "$executor: ... and says it had been done" grep -q "Already merged" res7.orvalis-work/logs/merge.log

# 5. Through Slurm, a shard job cancelled while it runs: its orvalis first waits on a
#    pipe, so the cancel surely comes while the job runs; it names its job on another pipe,
#    which this script waits on (a generous 600 s, however busy the machine).
if [ "$executor" = slurm ]; then
  mkfifo hold held
  exec 3<> held  # open both ways: never blocks, and the job's write waits for no reader
  {
    echo '#!/usr/bin/env bash'
    echo "if [ \"\$1\" = run ] && [[ \" \$* \" == *' data/raw/s01.fastq.gz '* ]] && [ -p '$work/hold' ]; then"
    echo "  echo \"\$SLURM_JOB_ID\" > '$work/held'"
    echo "  read -r _ < '$work/hold'"
    echo "fi"
    echo "exec '$orvalis' \"\$@\""
  } > held-orvalis
  chmod +x held-orvalis
  seed_results res3
  cp -r res3 res3.before
  workflow res3/ run5.log orvalis="$work/held-orvalis" &
  running=$!
  held_job=""
  read -r -t 600 -u 3 held_job || true
  if [ -n "$held_job" ]; then
    scancel "$held_job"
    if wait "$running"; then cancelled=0; else cancelled=1; fi
    check "slurm: a cancelled job fails the workflow" test "$cancelled" -eq 1
    check "slurm: the message names its raw files" \
      grep -q "did not finish; its raw files: .*'data/raw/s01.fastq.gz'" run5.log
    check "slurm: the result folder is unchanged" same_folder res3.before res3
    rm hold
    left="$(unfinished_shards res3.orvalis-work)"
    check "slurm: the cancelled shard has no flag of success" \
      grep -qxF "$(shard_of res3.orvalis-work data/raw/s01.fastq.gz)" <<< "$left"
    check "slurm: the re-run succeeds" workflow res3/ run6.log orvalis="$work/held-orvalis"
    check "slurm: the re-run runs exactly the unfinished shards, and the merge" reran_exactly run6.log "$left"
    check "slurm: the result folder equals the single run's" same_folder reference res3
  else
    kill "$running" 2> /dev/null || true
    wait "$running" || true
    check "slurm: the held job started within 600 s" false
  fi
  exec 3<&-
fi

# 6. Ctrl-C on snakemake cancels its jobs on the cluster (the profile's cluster-cancel).
if [ "$executor" = slurm ]; then
  mkfifo hold2 started2
  exec 4<> started2
  {
    echo '#!/usr/bin/env bash'
    echo "if [ \"\$1\" = run ] && [ -n \"\${SLURM_JOB_ID:-}\" ]; then"
    echo "  echo \"\$SLURM_JOB_ID\" > '$work/started2'"
    echo "  read -r _ < '$work/hold2'"
    echo "fi"
    echo "exec '$orvalis' \"\$@\""
  } > held2-orvalis
  chmod +x held2-orvalis
  seed_results res4
  cp -r res4 res4.before
  set -m  # its own process group: a background job that takes SIGINT
  workflow res4/ run7.log orvalis="$work/held2-orvalis" &
  running=$!
  set +m
  # A job of it running (it says so on a pipe), or 600 s gone by.
  started=""
  read -r -t 600 -u 4 started || true
  check "slurm: a held job started within 600 s" test -n "$started"
  kill -INT -- "-$running"  # the whole group: snakemake, not only the shell around it
  if wait "$running"; then interrupted=0; else interrupted=1; fi
  check "slurm: Ctrl-C stops the workflow" test "$interrupted" -eq 1
  # snakemake ran scancel before it ended; the state is Slurm's to update: up to 120 s.
  left=""
  for _ in $(seq 1 1200); do
    left="$(squeue -h -t PD,R -n orvalis-shard -o %i)"
    [ -z "$left" ] && break
    sleep 0.1
  done
  check "slurm: ... and cancels its jobs" test -z "$left"
  check "slurm: ... and leaves the result folder unchanged" same_folder res4.before res4
  exec 4<&-
fi

# 7. Hostile names and settings.
if [ "$executor" = local ]; then
  mkdir -p names/raw
  cp data/raw/s01.fastq.gz names/raw/a.fastq.gz
  cp data/raw/s01.fastq.gz "names/raw/a.fastq.gz	b.fastq"
  cp data/raw/s05.fastq.gz 'names/raw/back\slash.fastq.gz'
  cp data/raw/s00.fastq 'names/raw/tail\.fastq'
  cp data/raw/s00.fastq "names/raw/new
line.fastq"
  mkdir names/reference
  "$orvalis" run --quiet --db data/db.fasta --raw names/raw --out names/reference \
    --tree-length 40 --speed 2 --stop-if-hit false 2> names/reference.err
  names_workflow() {  # out folder, log file, more config
    local out="$1" log="$2"
    shift 2
    workflow "$out" "$log" raw=names/raw/ "$@"
  }
  check "local: names with tabs, backslashes, line breaks: the workflow succeeds" names_workflow names/res run8.log
  check "local: ... and the result folder equals the single run's" same_folder names/reference names/res
  check "local: ... with the line break's result file" test -f "names/res/new
line.fastq.txt"
  if workflow res9/ run10.log report=true min_breadth=2; then bad=0; else bad=1; fi
  check "local: min_breadth=2 fails the workflow" test "$bad" -eq 1
  check "local: ... with a message naming the key" grep -q "config key 'min_breadth' must be a number from 0 to 1" run10.log
  check "local: ... before the first job" test ! -e res9.orvalis-work
fi

if [ "$failed" -ne 0 ]; then
  for log in run*.log; do echo "--- $log"; tail -n 40 "$log"; done
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
