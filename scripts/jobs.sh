# The jobs of scripts/test.sh, sourced by it from the project's folder: each leg runs as a job,
# its verdict is noted, and a run that is interrupted stops its jobs. The script that sources it
# sets `run`, the folder of the run's files, and `order`, the legs' names in the order their
# verdicts are shown, and sets `stopping` as its trap on EXIT.

# Each leg's verdict, when it began and how long it took (seconds from the run's start), and the
# processor time of its processes.
declare -A verdicts=() began=() took=() cpu=()
# Why a leg failed, in a few lines, shown again after the verdicts (its whole output is above).
declare -A why=()
note() {
  verdicts[$1]=$2
}

# Every leg runs as a job of its own: in a process group of its own (setsid), so that it can be
# ended whole with every process it started, its output kept in its log and shown when it ends. A
# job's processor time is that of every process of it that ended (times, in the job's shell).
# Each job runs under scripts/job.py, which every process of it that outlives its parent comes
# back to, whatever session or group it made: what the job leaves running it ends and names (in
# the job's file ".left"), and the leg fails for it.
# A session of its own is also a scheduling group of its own where the kernel groups sessions
# (autogroup, on by default): a niceness then weighs only against the session's own processes,
# and every session shares the processors evenly with every other. A job's niceness is therefore
# given to its session's group as well, so that a build below the tests gets what they leave.
declare -A job_names=()
start_job() {
  local name=$1 niceness=$2 file=${1// /-}
  shift 2
  began[$name]=$SECONDS
  (
    status=0
    setsid -w /usr/bin/python3 -I -S scripts/job.py "$run/$file.left" \
      bash -c 'echo "$1" >/proc/self/autogroup 2>/dev/null; exec nice -n "$1" "${@:2}"' \
      job "$niceness" "$@" >"$run/$file.log" 2>&1 </dev/null &
    echo $! >"$run/$file.group"
    wait $! || status=$?
    times >"$run/$file.times"
    exit $status
  ) &
  job_names[$!]=$name
}
# The processor seconds of a job that ended: its children's user and system time.
job_cpu() {
  local file=$run/${1// /-}.times line user system
  [[ -f $file ]] || return 0
  line=$(tail -n 1 "$file")
  if [[ $line =~ ^([0-9]+)m([0-9.]+)s\ ([0-9]+)m([0-9.]+)s$ ]]; then
    user=$((BASH_REMATCH[1] * 60 + ${BASH_REMATCH[2]%.*}))
    system=$((BASH_REMATCH[3] * 60 + ${BASH_REMATCH[4]%.*}))
    cpu[$1]=$((user + system))
  fi
}
# The seconds a job takes at most to end once it is told to stop (scripts/job.py: its command's
# end, then its ending of what the command left, which may work for a minute), and a margin.
job_stop_seconds=$(($(/usr/bin/python3 -I -S scripts/job.py --stop-seconds) + 20))
# Ends every job still running: the whole process group of each is sent SIGTERM, which job.py
# passes on to its command before it ends what the command left; each job is waited for as long as
# job.py may take, and what is left of a group then, or once its job has ended, is killed. A job's
# own process group holds neither what the job started in a session of its own nor job.py once it
# is killed: what job.py ended is named under the leg that was stopped.
stop_jobs() {
  local pid group file name tries deadline groups=() names=()
  for pid in "${!job_names[@]}"; do
    names+=("${job_names[$pid]}")
    file=$run/${job_names[$pid]// /-}.group
    for ((tries = 0; tries < 10; tries++)); do
      [[ ! -s $file ]] || break
      sleep 0.1
    done
    group=$(cat "$file" 2>/dev/null || true)
    if [[ -n $group ]]; then
      groups+=("$group")
      kill -TERM -- "-$group" 2>/dev/null || true
    else
      kill -TERM "$pid" 2>/dev/null || true
    fi
  done
  echo "== waiting for the stopped jobs to end what they left running ($job_stop_seconds s at most)"
  deadline=$((SECONDS + job_stop_seconds))
  while ((SECONDS < deadline)); do
    for pid in "${!job_names[@]}"; do
      kill -0 "$pid" 2>/dev/null || unset "job_names[$pid]"
    done
    ((${#job_names[@]} > 0)) || break
    sleep 0.1
  done
  for group in "${groups[@]}"; do kill -KILL -- "-$group" 2>/dev/null || true; done
  for pid in "${!job_names[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for name in "${names[@]}"; do
    file=$run/${name// /-}.left
    if [[ -s $file ]]; then
      echo "== $name left these running, now ended:"
      cat "$file"
    fi
  done
}
# Each leg's verdict, with its time: the legs that did not end are "not run".
failed=()
show_verdicts() {
  local name verdict times list
  echo "== verdicts"
  failed=()
  for name in "${order[@]}"; do
    verdict=${verdicts[$name]:-"not run"}
    times=
    [[ -z ${took[$name]:-} ]] || times="${took[$name]} s, from ${began[$name]} s"
    [[ -z ${cpu[$name]:-} ]] || times+="; processors ${cpu[$name]} s"
    printf '   %-16s %-40s %s\n' "$name" "$verdict" "$times"
    [[ $verdict == passed ]] || failed+=("$name")
  done
  if ((${#failed[@]} > 0)); then
    printf -v list '%s, ' "${failed[@]}"
    echo "== legs that failed: ${list%, }"
    for name in "${failed[@]}"; do
      [[ -z ${why[$name]:-} ]] || printf '== why %s failed\n%s\n' "$name" "${why[$name]}"
    done
  fi
}
# A run that is interrupted (or ends on an error of this script) ends what still runs and shows
# the verdicts it has.
stopping() {
  local name names=()
  for name in "${job_names[@]}"; do
    names+=("$name")
    [[ $name == *configure ]] || note "$name" stopped
  done
  if ((${#names[@]} > 0)); then
    printf -v name '%s, ' "${names[@]}"
    echo "== stopped: ${name%, }"
    stop_jobs
    show_verdicts
  fi
  rm -rf "$run"
}
