# SPDX-License-Identifier: Apache-2.0
"""A real Dask cluster on this machine, for the tests and the benchmark of vantor.dask_scan: one
`dask scheduler` and worker processes started as `dask worker`, each by its nanny as
doc/dask.md starts them (the nanny sets the worker's environment), on free ports of the loopback
address, each in a process group of its own so that all of them end with the block, even when it
fails."""
import contextlib
import json
import os
import shutil
import signal
import subprocess
import time

import vantor

# How long the cluster may take to come up on a loaded machine.
START_SECONDS = 120


def _dask_command():
    dask = shutil.which("dask")
    if dask is None:
        raise RuntimeError("no dask command: python3-distributed is not installed")
    return [dask]


def _stop(process):
    """Ends the process and whatever it started (a worker's nanny starts the worker)."""
    if process.poll() is None:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(process.pid, signal.SIGKILL)
            process.wait()


@contextlib.contextmanager
def local_cluster(folder, workers=2, threads=1):
    """Starts a scheduler and `workers` worker processes of `threads` threads each, their logs and
    files in `folder` (a fresh folder); yields the scheduler's address once every worker has
    joined. The workers import vantor from where this process imported it."""
    from distributed import Client

    folder = os.fspath(folder)
    scheduler_file = os.path.join(folder, "scheduler.json")
    environment = dict(os.environ)
    package_parent = os.path.dirname(os.path.dirname(os.path.abspath(vantor.__file__)))
    environment["PYTHONPATH"] = os.pathsep.join(filter(None, [package_parent, environment.get("PYTHONPATH")]))
    processes = []
    logs = []

    def start(name, arguments):
        log = open(os.path.join(folder, name + ".log"), "wb")
        logs.append(log)
        processes.append(subprocess.Popen(_dask_command() + arguments, stdin=subprocess.DEVNULL, stdout=log,
                                          stderr=subprocess.STDOUT, env=environment, cwd=folder,
                                          start_new_session=True))

    try:
        start("scheduler", ["scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                            "--scheduler-file", scheduler_file])
        deadline = time.monotonic() + START_SECONDS
        address = None
        while address is None:
            if processes[0].poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the scheduler did not start:\n" + _read(folder, "scheduler"))
            time.sleep(0.1)
            # The scheduler writes the file in place: it may be there before what it holds.
            with contextlib.suppress(FileNotFoundError, json.JSONDecodeError):
                with open(scheduler_file) as description:
                    address = json.load(description)["address"]
        for index in range(workers):
            start("worker-%d" % index, ["worker", address, "--host", "127.0.0.1", "--nthreads", str(threads),
                                        "--no-dashboard", "--name", "worker-%d" % index,
                                        "--local-directory", os.path.join(folder, "worker-%d" % index)])
        with Client(address, timeout=START_SECONDS) as client:
            try:
                if workers:
                    client.wait_for_workers(workers, timeout=START_SECONDS)
            except Exception as error:
                logs_text = "\n".join(_read(folder, "worker-%d" % index) for index in range(workers))
                raise RuntimeError("the workers did not join: %s\n%s" % (error, logs_text)) from error
        yield address
    finally:
        # The workers first, so that none waits for a scheduler that has gone.
        for process in reversed(processes):
            _stop(process)
        for log in logs:
            log.close()


def _read(folder, name):
    with open(os.path.join(folder, name + ".log"), errors="replace") as log:
        return log.read()
