"""Shell benchmarks, run inside run-gui-test (private Xvfb and session bus):
  - command round trip page -> backend -> page, median and p99, for a main-thread and a runtime command;
  - process start to the first painted page;
  - how long one big page call (refused, and granted to a runtime command) holds the main thread, how
    much of that is our own handler's, after WebKit's transfer of the message, and the longest hold
    once the message has arrived (the shell's later turns with the call);
  - idle cost with both windows created: CPU over a period and PSS summed over the process tree.
Usage: bench.py <harness binary> [--idle-seconds N]"""

import argparse
import os
import statistics
import subprocess
import sys
import time

from guitest import WebDriver, quit_harness_under_webdriver


def start_and_wait_for_paint(harness):
    started = time.monotonic()
    process = subprocess.Popen(
        [harness], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True
    )
    for line in process.stdout:
        if line.startswith("painted "):
            return process, float(line.split()[1]) - started
    raise AssertionError("the harness ended before painting its page")


def quit_harness(harness, process):
    subprocess.run([harness, "harness:quit"], capture_output=True, timeout=20)
    process.wait(timeout=20)


def startup(harness, runs=5):
    times = []
    for _ in range(runs):
        process, seconds = start_and_wait_for_paint(harness)
        times.append(seconds * 1000)
        quit_harness(harness, process)
    return statistics.median(times), max(times)


def round_trips(harness, batches=400, batch=10):
    """The page's clock is coarse (whole milliseconds), so each sample times a batch of calls."""
    driver = WebDriver(harness)
    try:
        driver.wait_until_loaded()
        results = {}
        for command in ("echo_on_main", "echo_on_runtime"):
            samples = driver.execute_async(
                "const [command, batches, batch, done] = arguments;"
                "(async () => { const times = [];"
                "  for (let i = 0; i < batches; i += 1) {"
                "    const start = performance.now();"
                "    for (let j = 0; j < batch; j += 1) await window.__shell.invoke(command, {text: 'x'});"
                "    times.push((performance.now() - start) / batch);"
                "  } done(times); })();",
                command,
                batches,
                batch,
            )
            samples.sort()
            results[command] = (statistics.median(samples), samples[int(len(samples) * 0.99) - 1])
        return results
    finally:
        # The instance WebDriver started would take the next launch; it quits first.
        quit_harness_under_webdriver(harness, driver)


TWO_MILLION_KEYS = "const args = {}; for (let i = 0; i < 2000000; i += 1) args['k' + i] = i;"
THROUGH_THE_BRIDGE = "window.__shell.invoke(command, args)"

BIG_CALLS = {
    # A call its window holds no grant for, with two million keys.
    "refused, 2 million keys": ("needs_a_grant", TWO_MILLION_KEYS, THROUGH_THE_BRIDGE),
    # The same call made past the page's bridge script, as a request on the document that the bridge's
    # own script world takes: its JSON text crosses, never the object.
    "refused, 2 million keys past the page's script": (
        "needs_a_grant",
        TWO_MILLION_KEYS,
        "new Promise((resolve, reject) => {"
        "  document.addEventListener('pelmoranth-bridge-answer', (event) => resolve(event.data), {once: true});"
        "  document.addEventListener('pelmoranth-bridge-failure', (event) => reject(event.data), {once: true});"
        "  document.dispatchEvent(new InputEvent('pelmoranth-bridge-call', {cancelable: true,"
        "      inputType: '900000000000 ' + command, data: JSON.stringify(args)})); })",
    ),
    # The same length of JSON text in one string.
    "refused, 30 MB of text": (
        "needs_a_grant",
        "const args = {text: 'x'.repeat(30000000)};",
        THROUGH_THE_BRIDGE,
    ),
    # A granted runtime command carrying what an 8 MiB reference image is as a list of numbers.
    "granted, 8 MiB reference": (
        "count_arguments",
        "const args = {text: 'x', reference: new Array(8 * 1024 * 1024).fill(255)};",
        THROUGH_THE_BRIDGE,
    ),
}


def main_thread_holds(harness):
    """For each big call: the longest the main thread kept other work waiting, the share of it our
    page-message handler took after WebKit had carried the message over, and the call's time."""
    driver = WebDriver(harness)
    try:
        driver.wait_until_loaded()
        results = {}
        for name, (command, build, call) in BIG_CALLS.items():
            driver.invoke("main_thread_stall")
            driver.invoke("page_message_handler_time")
            driver.invoke("main_thread_hold_after_message")
            driver.command("POST", "/timeouts", {"script": 180000})
            answer = driver.command(
                "POST",
                "/execute/async",
                {
                    "script": "const [command, done] = arguments;"
                    + build
                    + "const start = performance.now();"
                    + call
                    + ".then(() => true, () => false).then((ok) => done({ok, ms: performance.now() - start}));",
                    "args": [command],
                },
                timeout=200,
            )
            time.sleep(0.1)
            handler = driver.invoke("page_message_handler_time")["value"]
            after = driver.invoke("main_thread_hold_after_message")["value"]
            held = driver.invoke("main_thread_stall")["value"]
            results[name] = (held, handler, after, answer["ms"], answer["ok"])
        return results
    finally:
        quit_harness_under_webdriver(harness, driver)


def report_main_thread_holds(harness):
    for name, (held, handler, after, ms, ok) in main_thread_holds(harness).items():
        print(
            f"big call {name}: main thread held {held:.1f} ms, of which our handler {handler:.1f} ms and "
            f"WebKit's transfer the other {max(held - handler, 0):.1f} ms; longest hold once the message "
            f"had arrived {after:.1f} ms; answered ({'resolved' if ok else 'rejected'}) after {ms:.0f} ms "
            f"(goal: our handler and every later hold <= 50 ms)"
        )


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    parent = int(stat.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except OSError:
                pass
    tree, queue = [], [root]
    while queue:
        pid = queue.pop()
        tree.append(pid)
        queue.extend(children.get(pid, []))
    return tree


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        total += int(fields[11]) + int(fields[12])
    return total / os.sysconf("SC_CLK_TCK")


def pss_mib(pids):
    total = 0
    for pid in pids:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
    return total / 1024


def process_names(pids):
    names = []
    for pid in pids:
        with open(f"/proc/{pid}/comm") as comm:
            names.append(comm.read().strip())
    return names


def idle(harness, seconds):
    process, _ = start_and_wait_for_paint(harness)
    try:
        time.sleep(5)  # let the pages settle before measuring
        pids = descendants(process.pid)
        before = cpu_seconds(pids)
        time.sleep(seconds)
        used = cpu_seconds(pids) - before
        return used / seconds * 100, pss_mib(pids), process_names(pids)
    finally:
        quit_harness(harness, process)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("harness")
    parser.add_argument("--idle-seconds", type=float, default=60)
    parser.add_argument("--only-big-calls", action="store_true")
    options = parser.parse_args()

    if options.only_big_calls:
        report_main_thread_holds(options.harness)
        return 0
    median, slowest = startup(options.harness)
    print(
        f"start to first painted page: median {median:.0f} ms, slowest {slowest:.0f} ms (goal < 500 ms)"
    )
    for command, (median, p99) in round_trips(options.harness).items():
        print(
            f"round trip {command}: median {median:.3f} ms, p99 {p99:.3f} ms of 10-call batches "
            f"(goal median < 1 ms)"
        )
    report_main_thread_holds(options.harness)
    cpu, pss, names = idle(options.harness, options.idle_seconds)
    print(
        f"idle over {options.idle_seconds:.0f} s with both windows: CPU {cpu:.2f} % of one core, "
        f"PSS {pss:.0f} MiB over {len(names)} processes ({', '.join(names)}) (goal <= 200 MiB)"
    )


if __name__ == "__main__":
    sys.exit(main())
