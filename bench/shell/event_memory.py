"""The program's memory while events reach a listening page, run inside run-gui-test (private Xvfb and
session bus): the harness emits events whose payloads are as long as a dashboard update with 300
logs (about 40 KB, under the length that goes by fetch) to its main page, 500 at a time, and the
program's resident memory (RSS and PSS of the process that owns the windows, not of its web
processes) and the bytes its allocator hands out are read after each batch has been heard. Goal: flat within 5 MiB over 4,000 events.
Usage: event_memory.py <harness binary> [--events N] [--length N]"""

import argparse
import sys

from guitest import WebDriver, child_processes, quit_harness_under_webdriver

BATCH = 500
WARM_UP = 500  # lets the program's caches and pools grow to what they keep


def memory_mib(pid):
    """RSS and PSS of one process, in MiB."""
    figures = {}
    with open(f"/proc/{pid}/smaps_rollup", encoding="ascii") as rollup:
        for line in rollup:
            name, _, rest = line.partition(":")
            if name in ("Rss", "Pss"):
                figures[name] = int(rest.split()[0]) / 1024
    return figures["Rss"], figures["Pss"]


def sample_while_emitting(harness, events, length):
    driver = WebDriver(harness)
    try:
        driver.wait_until_loaded()
        program = child_processes(driver.server.pid)[0]
        driver.execute_async(
            "const done = arguments[0]; window.heard = 0; window.wake = null;"
            "const handler = window.__shell.registerCallback(() => { window.heard += 1; if (window.wake) window.wake(); });"
            "window.__shell.invoke('plugin:event|listen', {event: 'test-event', target: {kind: 'Any'}, handler})"
            "  .then(done, (error) => done({error}));"
        )
        driver.command("POST", "/timeouts", {"script": 600000})
        sent = 0
        samples = []
        for batch in [WARM_UP] + [BATCH] * (events // BATCH):
            sent += batch
            answer = driver.command(
                "POST",
                "/execute/async",
                {
                    "script": "const [count, sent, length, done] = arguments;"
                    "const heard = new Promise((resolve) => {"
                    "  window.wake = () => { if (window.heard === sent) resolve(); }; window.wake(); });"
                    "window.__shell.invoke('emit_many_to_main', {count, length}).then(() => heard)"
                    "  .then(() => done(true), (error) => done({error}));",
                    "args": [batch, sent, length],
                },
                timeout=700,
            )
            if answer is not True:
                raise AssertionError(f"the events were not delivered: {answer}")
            heap = driver.invoke("heap_in_use")["value"] / (1024 * 1024)
            samples.append((sent - WARM_UP, *memory_mib(program), heap))
        return samples
    finally:
        quit_harness_under_webdriver(harness, driver)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("harness")
    parser.add_argument("--events", type=int, default=4000)
    parser.add_argument("--length", type=int, default=40000)
    options = parser.parse_args()
    samples = sample_while_emitting(options.harness, options.events, options.length)
    for events, rss, pss, heap in samples:
        print(
            f"after {events:5d} events: program RSS {rss:7.1f} MiB, PSS {pss:7.1f} MiB, malloc heap in use "
            f"{heap:7.1f} MiB"
        )
    first, last = samples[0], samples[-1]
    print(
        f"events of {options.length} characters to a listening page: program RSS grew "
        f"{last[1] - first[1]:.1f} MiB, PSS {last[2] - first[2]:.1f} MiB and the malloc heap in use "
        f"{last[3] - first[3]:.1f} MiB over {last[0]} events (goal: flat within 5 MiB)"
    )


if __name__ == "__main__":
    sys.exit(main())
