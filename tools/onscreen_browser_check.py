#!/usr/bin/env python3
"""The browser sequence on screen, in the real standalone program with its live controller.

A private 1920 x 1080 Xvfb display (96 dpi, Mesa's software GL), a private dummy JACK server and
a fresh data folder. Three starts of the program, each driven with xdotool:

  1. the first-run page: an instrument is chosen and the terms are accepted (the marker file
     appears); Ctrl+Q quits;
  2. a saved state loads a patch with a chain on slot 5 holding Dynamics; a click on the chain's
     second row opens the module browser, Instruments -> KORVANE -> JX10 AM Synth adds the synth;
     a click on the third row, Audio FX -> KORVANE -> Delay adds the delay; Ctrl+S saves the patch
     through the file chooser; Ctrl+Q quits (the saved state then names the saved file);
  3. the saved state reloads the saved patch;
  4. with the input muted, the yellow warning bar's "Settings..." opens the audio settings
     dialog; Escape closes it, the keyboard focus must come back to the program's window and
     Ctrl+, must then open the dialog again (a key that acts); Ctrl+Q quits.

Where to click comes from the program's own layout: the UI probe (tonvexa_ui_probe) runs the same
views at the size of the program's GL area with the same patch and the same clicks, its controller
running the commands, and names where each click went and which texts each sprite shows. Before
each click the screen must show the texts the probe expects there (read with tesseract from a
screenshot); after each add the chain's member labels must read the members in order. Every wait
polls for its condition up to a generous time-out. The program must never end on its own, the
saved patch text must hold Dynamics, JX10 AM Synth and Delay in that order, and the reload must
show the same labels. Screenshots of every step stay in <work>/shots.

Usage: onscreen_browser_check.py <standalone> <tonvexa_ui_probe> <tonvexa_harness> <work folder>
Exit 0 when it passed, 1 when it failed, 77 when a tool it needs is missing.
"""

import difflib
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

TITLE_PREFIX = "TONVEXA 3  by "
SCREEN = "1920x1080x24"
# Seconds for any one condition: no step of a working program comes near it, however busy the
# machine; it only ends a run that hangs (CTest's own limit for the whole check is longer).
TIMEOUT = 300.0
# The checkout's root: relative paths given on the command line that do not exist from the
# current folder are taken from there.
CHECKOUT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOLS = ["Xvfb", "xdotool", "xwininfo", "import", "convert", "tesseract", "jackd", "jack_wait", "zstd"]


class Failure(Exception):
    pass


def resolve(path):
    """An absolute path: a relative one from the current folder when it (or its parent folder)
    is there, else from the checkout's root. The probe and the program run from other folders."""
    if os.path.isabs(path):
        return path
    here = os.path.abspath(path)
    if os.path.exists(here) or os.path.isdir(os.path.dirname(here)):
        return here
    return os.path.join(CHECKOUT, path)


STARTED = time.monotonic()


def log(text):
    print("%5.1f %s" % (time.monotonic() - STARTED, text), flush=True)


class Check:
    def __init__(self, app, probe, harness, work):
        self.app, self.probe, self.harness = resolve(app), resolve(probe), resolve(harness)
        self.work = resolve(work)
        self.data = os.path.join(self.work, "data")
        self.shots = os.path.join(self.work, "shots")
        self.processes = []  # started here, stopped newest first
        self.app_process = None
        self.shot_number = 0
        self.display = None
        self.gl = None  # (x, y, w, h) of the program's GL area on the screen

    # --- processes -----------------------------------------------------------------------------

    def start(self, arguments, log_name, **options):
        out = open(os.path.join(self.work, log_name), "w")
        process = subprocess.Popen(arguments, stdout=out, stderr=subprocess.STDOUT, env=self.env, **options)
        self.processes.append(process)
        return process

    def stop_all(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
        for process in reversed(self.processes):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def run(self, arguments, env=None, **options):
        return subprocess.run(arguments, env=env or self.env, capture_output=True, text=True, timeout=TIMEOUT, **options)

    def wait_for(self, what, condition, timeout=TIMEOUT, interval=0.2):
        """Polls `condition` (a function answering a true value when met) until it holds."""
        end = time.monotonic() + timeout
        while True:
            self.check_alive()
            value = condition()
            if value:
                return value
            if time.monotonic() > end:
                self.screenshot("timeout")
                raise Failure("gave up waiting (%d s) for %s" % (timeout, what))
            time.sleep(interval)

    def check_alive(self):
        if self.app_process is not None and self.app_process.poll() is not None:
            raise Failure("the program ended on its own with %s" % self.app_process.returncode)

    # --- the display and the program's window --------------------------------------------------

    def start_display(self):
        read, write = os.pipe()
        process = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", SCREEN, "-dpi", "96",
                                    "-nolisten", "tcp"], pass_fds=[write], env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.work, "xvfb.log"), "w"))
        self.processes.append(process)
        os.close(write)
        number = b""
        end = time.monotonic() + TIMEOUT
        while not number.endswith(b"\n") and time.monotonic() < end:
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        if not number.strip():
            raise Failure("Xvfb gave no display")
        self.display = ":" + number.decode().strip()
        self.env["DISPLAY"] = self.display

    def start_jack(self):
        process = self.start(["jackd", "--no-realtime", "-n", self.env["JACK_DEFAULT_SERVER"], "-d", "dummy",
                              "-r", "44100", "-p", "256", "-C", "2", "-P", "2"], "jackd.log")
        if self.run(["jack_wait", "-w", "-t", str(int(TIMEOUT))]).returncode != 0:
            raise Failure("the dummy JACK server did not start")
        return process

    def window_tree(self):
        result = self.run(["xwininfo", "-root", "-tree"])
        return result.stdout if result.returncode == 0 else ""

    def find_window(self, title_start):
        """The id and absolute geometry of the first top-level window whose title starts so."""
        pattern = re.compile(r'^\s+(0x[0-9a-f]+) "([^"]*)".*?\s(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$')
        for line in self.window_tree().splitlines():
            match = pattern.match(line)
            if match and match.group(2).startswith(title_start):
                w, h, x, y = (int(match.group(i)) for i in (3, 4, 5, 6))
                return match.group(1), (x, y, w, h)
        return None

    def gl_area(self):
        """The program's GL area: the one child window of its top-level window."""
        found = self.find_window(TITLE_PREFIX)
        if not found:
            return None
        result = self.run(["xwininfo", "-children", "-id", found[0]])
        children = re.findall(r'^\s+(0x[0-9a-f]+) .*?\s(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$',
                              result.stdout, re.M)
        if len(children) != 1:
            return None
        _, w, h, x, y = children[0]
        return (int(x), int(y), int(w), int(h))

    def write_settings(self, patch):
        """The settings file: JACK in and out, and a saved state that loads the patch."""
        result = self.run([self.harness, "--write-settings", os.path.join(self.data, "Tonvexa 3.settings"),
                           "--patch", patch, "--rate", "44100", "--block", "256"])
        if result.returncode != 0:
            raise Failure("the harness wrote no settings file: " + result.stderr.strip())

    def start_program(self, name):
        self.app_process = self.start([self.app], "app-%s.log" % name)
        self.gl = self.wait_for("the program's window with its GL area", self.gl_area)
        log("%s: the window's GL area is %dx%d at +%d+%d" % (name, self.gl[2], self.gl[3], self.gl[0], self.gl[1]))

    def quit_program(self, name):
        """Ctrl+Q, again every few seconds while the program runs: after a dialog the editor
        takes the keys back a moment after the dialog's window has gone."""
        process = self.app_process
        end = time.monotonic() + TIMEOUT
        presses = 0
        while process.poll() is None and time.monotonic() < end:
            self.key("ctrl+q")
            presses += 1
            for _ in range(15):
                if process.poll() is not None:
                    break
                time.sleep(0.2)
        self.app_process = None
        if process.poll() is None:
            raise Failure("%s: Ctrl+Q did not end the program (%d presses)" % (name, presses))
        log("%s: Ctrl+Q ended the program (%s)" % (name, "first press" if presses == 1 else "%d presses" % presses))
        if process.returncode != 0:
            raise Failure("%s: the program ended with %s after Ctrl+Q" % (name, process.returncode))
        self.processes.remove(process)

    # --- screen --------------------------------------------------------------------------------

    def screenshot(self, name):
        self.shot_number += 1
        path = os.path.join(self.shots, "%02d-%s.png" % (self.shot_number, name))
        self.run(["import", "-window", "root", path])
        return path

    def grab(self):
        path = os.path.join(self.work, "screen.ppm")  # uncompressed: quicker to write and read
        if self.run(["import", "-window", "root", path]).returncode != 0:
            return None
        return path

    def read_texts(self, screen, boxes):
        """Tesseract's readings of boxes (x, y, w, h in the GL area) of a screenshot, in order."""
        command = ["convert", screen]
        crops, pages = [], os.path.join(self.work, "crops.txt")
        for i, (x, y, w, h) in enumerate(boxes):
            crop = os.path.join(self.work, "crop%d.png" % i)
            crops.append(crop)
            geometry = "%dx%d+%d+%d" % (max(1, round(w)), max(1, round(h)), round(self.gl[0] + x), round(self.gl[1] + y))
            # Light text on dark panels: grey, three times larger, inverted to dark on light.
            command += ["(", "+clone", "-crop", geometry, "+repage", "-colorspace", "gray", "-resize", "300%",
                        "-negate", "-write", crop, "+delete", ")"]
        self.run(command + ["null:"])
        with open(pages, "w") as out:
            out.write("\n".join(crops) + "\n")
        # One process for all boxes, one page each; one thread: tesseract's own threads only cost
        # time on boxes this small.
        result = self.run(["tesseract", pages, "-", "--psm", "7"], env=dict(self.env, OMP_THREAD_LIMIT="1"))
        readings = [page.strip() for page in result.stdout.split("\f")]
        return (readings + [""] * len(boxes))[:len(boxes)]

    @staticmethod
    def reads_as(seen, expected):
        a = re.sub(r"[^A-Z0-9]", "", seen.upper())
        b = re.sub(r"[^A-Z0-9]", "", expected.upper())
        # The letters tesseract mixes up with digits in the program's narrow faces.
        a, b = (t.replace("O", "0").replace("I", "1").replace("L", "1") for t in (a, b))
        return b != "" and difflib.SequenceMatcher(None, a, b).ratio() >= 0.8

    def wait_for_texts(self, what, boxes):
        """Waits until every (box, text) reads as its text on the screen; answers the screenshot."""
        last = {}
        reads = []

        def shown():
            reads.append(time.monotonic())
            screen = self.grab()
            if screen is None:
                return None
            readings = self.read_texts(screen, [box for box, _ in boxes])
            for (_, text), seen in zip(boxes, readings):
                last[text] = seen
            return screen if all(self.reads_as(seen, text) for (_, text), seen in zip(boxes, readings)) else None

        try:
            self.wait_for(what, shown)
        except Failure as failure:
            raise Failure("%s; last read: %s" % (failure, json.dumps(last)))
        log("  on screen: %s (read %d times)" % (", ".join('"%s"' % last[text] for _, text in boxes), len(reads)))

    def click(self, x, y):
        self.check_alive()
        self.run(["xdotool", "mousemove", "--sync", str(round(self.gl[0] + x)), str(round(self.gl[1] + y))])
        self.run(["xdotool", "click", "1"])

    def key(self, keys):
        if self.app_process is not None and self.app_process.poll() is not None:
            return
        self.run(["xdotool", "key", keys])

    # --- the probe -----------------------------------------------------------------------------

    def probe_frames(self, name, data, frames, patch=None, script="", run=False):
        script_file = os.path.join(self.work, "probe-%s.txt" % name)
        with open(script_file, "w") as out:
            out.write(script)
        arguments = [self.probe, "--frames", str(frames), "--size", "%dx%d" % (self.gl[2], self.gl[3]),
                     "--script", script_file]
        if patch:
            arguments += ["--patch", patch]
        if run:
            arguments.append("--run")
        env = dict(self.env, TONVEXA_DATA_DIR=data)
        result = subprocess.run(arguments, env=env, capture_output=True, text=True, timeout=TIMEOUT, cwd=self.work)
        with open(os.path.join(self.work, "probe-%s.json" % name), "w") as out:
            out.write(result.stdout)
        if result.returncode != 0:
            raise Failure("the UI probe failed (%s): %s" % (name, result.stderr.strip()))
        return [json.loads(line) for line in result.stdout.splitlines() if line.strip()]

    @staticmethod
    def sprites(frame, top_only=False):
        views = frame["views"][-1:] if top_only else frame["views"]
        for view in views:
            for sprite in view["sprites"]:
                if "x" in sprite:
                    yield sprite

    @staticmethod
    def box(sprite):
        return (sprite["x"], sprite["y"], sprite["w"], sprite["h"])

    def text_box(self, frame, text, top_only=False):
        for sprite in self.sprites(frame, top_only):
            if " ".join(sprite.get("texts", [])).strip().lower() == text.lower():
                return self.box(sprite)
        raise Failure("the probe's frame %d has no sprite reading %r" % (frame["frame"], text))

    def chain_labels(self, frame, slot=5):
        """The chain's member labels as the probe's frame shows them, with their boxes, in row order."""
        rows = [spot for view in frame["views"] for spot in view["spots"]
                if spot["slot"] == slot and spot["parameter"] >= 1]
        labels = []
        for row in sorted(rows, key=lambda spot: spot["parameter"]):
            for sprite in self.sprites(frame):
                texts = " ".join(sprite.get("texts", [])).strip()
                if texts and abs(sprite["x"] - row["x"]) < 1 and abs(sprite["y"] - row["y"]) < 1:
                    labels.append((self.box(sprite), texts))
        return labels

    # --- the steps -----------------------------------------------------------------------------

    def first_run(self):
        self.start_program("first-run")
        fresh = os.path.join(self.work, "probe-fresh")
        os.makedirs(fresh)
        frames = self.probe_frames("terms", fresh, 30)
        title = "Which instrument do you play?"
        last = frames[-1]
        sprites = list(self.sprites(last))
        index = next(i for i, s in enumerate(sprites) if s.get("texts") == [title])
        cell = sprites[index + 1]  # the first instrument, right after the question
        self.wait_for_texts("the instrument question", [(self.text_box(last, title), title)])
        self.screenshot("instrument-row")
        cx, cy = cell["x"] + cell["w"] / 2, cell["y"] + cell["h"] / 2
        accept_text = "I ACCEPT TERMS AND CONDITIONS"
        frames = self.probe_frames("terms-open", fresh, 40, script="20 click %d %d\n" % (cx, cy))
        accept = self.text_box(frames[-1], accept_text)
        self.click(cx, cy)
        self.wait_for_texts("the terms' accept button", [(accept, accept_text)])
        self.screenshot("terms")
        self.click(accept[0] + accept[2] / 2, accept[1] + accept[3] / 2)
        marker = os.path.join(self.data, "EULA", "Tonvexa 3", "3.0.75.txt")
        self.wait_for("the terms' marker file", lambda: os.path.isfile(marker))
        log("first run: the terms are accepted (%s)" % open(marker).read().strip())
        self.screenshot("accepted")
        self.quit_program("first run")

    def browser_adds(self, patch):
        self.write_settings(patch)
        self.start_program("adds")
        # The probe works on a copy of the program's data folder: the same catalogue and settings.
        copy = os.path.join(self.work, "probe-data")
        shutil.rmtree(copy, ignore_errors=True)
        shutil.copytree(self.data, copy, ignore=shutil.ignore_patterns("Tonvexa Log *"))
        steps = [
            ("spot", "5 2"), ("text", "Instruments"), ("text", "KORVANE"), ("text", "JX10 AM Synth"),
            ("spot", "5 3"), ("text", "Audio FX"), ("text", "KORVANE"), ("text", "Delay"),
        ]
        # The first click once the rack has settled; the others far enough apart that every
        # view has slid in and every load has run.
        script = "".join("%d click-%s %s\n" % (30 + 60 * i, kind, what) for i, (kind, what) in enumerate(steps))
        frames = self.probe_frames("adds", copy, 30 + 60 * len(steps) + 60, patch=patch, script=script, run=True)
        clicked = [frame for frame in frames if frame["clicked"]]
        if len(clicked) != len(steps):
            raise Failure("the probe made %d of the %d clicks" % (len(clicked), len(steps)))
        expected_rows = [["Dynamics"], ["Dynamics", "JX10 AM Synth"]]
        for i, ((kind, what), frame) in enumerate(zip(steps, clicked)):
            before = frames[frame["frame"] - 1]
            at = frame["clicked"][0]
            if kind == "spot":
                labels = self.chain_labels(before)
                wanted = expected_rows.pop(0)
                if [text for _, text in labels] != wanted:
                    raise Failure("the probe's chain shows %s before a row click, not %s" % (labels, wanted))
                log("step %d: the chain's labels %s, then a click on row %s" % (i + 1, wanted, what.split()[1]))
                self.wait_for_texts("the chain's labels %s" % wanted, [(box, text.upper()) for box, text in labels])
                self.screenshot("chain-%d-members" % len(wanted))
            else:
                log("step %d: %s in the browser" % (i + 1, what))
                self.wait_for_texts("the browser row %r" % what, [(self.text_box(before, what, True), what)])
                self.screenshot("browser-" + re.sub(r"\W+", "-", what.lower()))
            self.click(at["x"], at["y"])
        labels = self.chain_labels(frames[-1])
        wanted = ["Dynamics", "JX10 AM Synth", "Delay"]
        if [text for _, text in labels] != wanted:
            raise Failure("the probe's chain shows %s at the end, not %s" % (labels, wanted))
        log("after the adds: the chain's labels %s" % wanted)
        self.wait_for_texts("the chain's labels %s" % wanted, [(box, text.upper()) for box, text in labels])
        self.screenshot("chain-3-members")
        self.check_panel_not_blank(labels)
        saved = self.save_patch()
        self.quit_program("adds")
        return saved, labels

    def grey_deviation(self, area):
        """The standard deviation of the grey levels (0 to 1) of a screen area (x, y, w, h)."""
        screen = self.grab()
        if screen is None:
            return 0.0
        geometry = "%dx%d+%d+%d" % tuple(round(v) for v in (area[2], area[3], area[0], area[1]))
        result = self.run(["convert", screen, "-crop", geometry, "+repage", "-colorspace", "gray",
                           "-format", "%[fx:standard_deviation]", "info:"])
        try:
            return float(result.stdout.strip())
        except ValueError:
            return 0.0

    def check_panel_not_blank(self, labels):
        """The chain panel around its labels is not one flat colour."""
        x = min(b[0] for b, _ in labels)
        y = min(b[1] for b, _ in labels)
        w = max(b[0] + b[2] for b, _ in labels) - x
        h = max(b[1] + b[3] for b, _ in labels) - y
        deviation = self.grey_deviation((self.gl[0] + x, self.gl[1] + y, w, h))
        if deviation < 0.02:
            raise Failure("the chain panel is blank (grey deviation %.4f)" % deviation)

    def save_patch(self):
        """Ctrl+S, the file chooser, a file name and Return; answers the saved file."""
        before = set(self.patch_files())
        self.key("ctrl+s")
        self.wait_for("the save dialog", lambda: self.find_window("Save the patch file"))
        self.wait_for("the save dialog drawn", self.save_dialog_drawn)
        self.screenshot("save-dialog")
        # The framework's chooser: its file name box is the row above the buttons along its
        # bottom edge, across its middle; a click gives it the keys.
        # The window may show before its box takes keys: the name is typed again (over what the
        # box holds) until a new file appears. The window may move or resize after it shows
        # (centred once its size is known): where to click is read again before each try.
        end = time.monotonic() + TIMEOUT
        saved = []
        while not saved and time.monotonic() < end:
            dialog = self.find_window("Save the patch file")
            if dialog:
                x, y, w, h = dialog[1]
                self.run(["xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h - 64), "click", "1"])
                self.run(["xdotool", "key", "ctrl+a"])
                self.run(["xdotool", "type", "--delay", "20", "Browser adds.patch"])
                self.key("Return")
            saved = self.poll_new_patch(before, 5)
        if not saved:
            self.screenshot("timeout")
            raise Failure("no patch file was saved through the chooser")
        self.wait_for("the save dialog to close", lambda: not self.find_window("Save the patch file"))
        log("saved: %s" % saved[0])
        return saved[0]

    def save_dialog_drawn(self):
        """The save dialog's window, once its area on the screen is not one flat colour. Its
        geometry is read on every poll: the window may move or resize after it first shows."""
        dialog = self.find_window("Save the patch file")
        if dialog and self.grey_deviation(dialog[1]) > 0.05:
            return dialog
        return None

    def poll_new_patch(self, before, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.check_alive()
            new = [f for f in self.patch_files() if f not in before]
            if new:
                return new
            time.sleep(0.2)
        return []

    def patch_files(self):
        found = []
        for folder, _, files in os.walk(os.path.join(self.data, "Patches")):
            found += [os.path.join(folder, f) for f in files if f.endswith(".patch")]
        return found

    def check_patch_text(self, saved):
        # The patch file is a compressed archive holding the patch text.
        result = subprocess.run(["zstd", "-dcq", saved], capture_output=True, timeout=60)
        data = result.stdout if result.returncode == 0 else open(saved, "rb").read()
        text = data.decode("utf-8", errors="replace")
        places = [text.find(name) for name in ("Dynamics", "JX10 AM Synth", "Delay")]
        if min(places) < 0 or places != sorted(places):
            raise Failure("the saved patch does not hold Dynamics, JX10 AM Synth and Delay in order:\n" + text[:2000])
        log("the saved patch text holds Dynamics, JX10 AM Synth and Delay in order")

    def reload(self, saved):
        settings = open(os.path.join(self.data, "Tonvexa 3.settings")).read()
        if 'name="filterState" val=""' in settings or "filterState" not in settings:
            raise Failure("the quit left no saved state to reload")
        self.start_program("reload")
        copy = os.path.join(self.work, "probe-data-reload")
        shutil.rmtree(copy, ignore_errors=True)
        shutil.copytree(self.data, copy, ignore=shutil.ignore_patterns("Tonvexa Log *"))
        frames = self.probe_frames("reload", copy, 60, patch=saved)
        labels = self.chain_labels(frames[-1])
        wanted = ["Dynamics", "JX10 AM Synth", "Delay"]
        if [text for _, text in labels] != wanted:
            raise Failure("the probe's reloaded chain shows %s, not %s" % (labels, wanted))
        self.wait_for_texts("the reloaded chain's labels", [(box, text.upper()) for box, text in labels])
        self.screenshot("reloaded")
        self.check_panel_not_blank(labels)
        log("reload: the chain's labels %s" % wanted)
        # No click first: the keys reach the editor from the start.
        self.quit_program("reload")

    # --- the warning bar's audio settings --------------------------------------------------------

    def focused_window(self):
        """The X window that has the keyboard focus (an int), or None."""
        result = self.run(["xdotool", "getwindowfocus"])
        try:
            return int(result.stdout.strip())
        except ValueError:
            return None

    def program_windows(self):
        """The program's top-level window and its child windows, as ints."""
        found = self.find_window(TITLE_PREFIX)
        if not found:
            return set()
        ids = {int(found[0], 16)}
        children = self.run(["xwininfo", "-children", "-id", found[0]]).stdout
        ids |= {int(i, 16) for i in re.findall(r"^\s+(0x[0-9a-f]+) ", children, re.M)}
        return ids

    def dialog_closes_with_escape(self, limit):
        dialog = self.wait_for("the audio settings dialog", lambda: self.find_window("Audio Device Settings"), limit)
        wanted = int(dialog[0], 16)

        def focused():
            # Without a window manager nothing gives a new window the focus: as a click into the
            # dialog would, the check hands it the focus.
            if self.focused_window() != wanted:
                self.run(["xdotool", "windowfocus", dialog[0]])
            return self.focused_window() == wanted
        self.wait_for("the dialog to take the keys", focused, limit)
        self.screenshot("audio-settings")
        self.key("Escape")
        self.wait_for("the dialog to close", lambda: not self.find_window("Audio Device Settings"), limit)

    def warning_bar_settings(self, patch):
        limit = 300.0  # seconds for each condition: only a failure waits this long
        self.write_settings(patch)
        settings = os.path.join(self.data, "Tonvexa 3.settings")
        text = open(settings).read()
        muted = re.sub(r'(name="shouldMuteInput" val=")[^"]*"', r'\g<1>1"', text)
        if muted == text:
            raise Failure("the settings file has no shouldMuteInput value to set")
        with open(settings, "w") as out:
            out.write(muted)
        self.start_program("warning-bar")
        window = self.wait_for("the program's window", lambda: self.find_window(TITLE_PREFIX), limit)[1]
        # The bar (30 pixels, pale yellow) sits above the GL area, its button at the right end.
        bar = (window[0] + 5, window[1] + 5, 100, 20)

        def bar_shown():
            if self.gl_area() is None or self.gl_area()[1] - window[1] < 30:
                return False
            screen = self.grab()
            result = self.run(["convert", screen, "-crop", "%dx%d+%d+%d" % (bar[2], bar[3], bar[0], bar[1]), "+repage",
                               "-resize", "1x1!", "-format", "%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]", "info:"])
            try:
                r, g, b = (int(v) for v in result.stdout.split())
            except ValueError:
                return False
            return r > 200 and g > 200 and b < r - 15
        self.wait_for("the yellow warning bar", bar_shown, limit)
        self.screenshot("warning-bar")
        self.click(window[0] + window[2] - 40 - self.gl[0], window[1] + 15 - self.gl[1])
        self.dialog_closes_with_escape(limit)
        log("warning bar: \"Settings...\" opened the audio settings dialog; Escape closed it")
        self.wait_for("the keyboard focus back on the program's window",
                      lambda: self.focused_window() in self.program_windows(), limit)
        self.key("ctrl+comma")
        self.dialog_closes_with_escape(limit)
        log("warning bar: after the dialog, Ctrl+, opened it again")
        self.quit_program("warning bar")

    def main(self):
        shutil.rmtree(self.work, ignore_errors=True)
        for folder in ("home", "data", "shots"):
            os.makedirs(os.path.join(self.work, folder))
        home = os.path.join(self.work, "home")
        self.env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/.config", XDG_DATA_HOME=home + "/.local/share",
                        XDG_CACHE_HOME=home + "/.cache", XDG_RUNTIME_DIR=home, TONVEXA_DATA_DIR=self.data,
                        JACK_NO_START_SERVER="1")
        # One server name per scratch folder, apart from other checkouts' servers.
        self.env["JACK_DEFAULT_SERVER"] = "tonvexa-screen-" + hashlib.sha1(self.work.encode()).hexdigest()[:10]
        self.env.pop("DISPLAY", None)
        patch = os.path.join(self.work, "Rack.patch")
        with open(patch, "w") as out:
            out.write('"Rack" : Patch\n{\n   host 34 : Patch Settings\n   {\n   }\n   host 5 : Chain\n   {\n   }\n'
                      '   host 6 : Dynamics\n   {\n   }\n}\n')
        started = time.monotonic()
        try:
            self.start_display()
            self.start_jack()
            self.write_settings(patch)
            self.first_run()
            saved, _ = self.browser_adds(patch)
            self.check_patch_text(saved)
            self.reload(saved)
            self.warning_bar_settings(patch)
        except Failure as failure:
            log("FAIL: %s" % failure)
            log("screenshots: %s" % self.shots)
            for name in sorted(os.listdir(self.work)):
                if name.startswith("app-") and name.endswith(".log"):
                    log("--- %s (end)\n%s" % (name, open(os.path.join(self.work, name), errors="replace").read()[-2000:]))
            program_log = os.path.join(self.data, "Tonvexa Log Standalone.txt")
            if os.path.exists(program_log):
                log("--- program log (end)\n" + open(program_log, errors="replace").read()[-3000:])
            return 1
        finally:
            self.stop_all()
        log("on-screen browser sequence passed in %.0f s; screenshots in %s" % (time.monotonic() - started, self.shots))
        return 0


def main():
    if len(sys.argv) != 5:
        print(__doc__.strip().splitlines()[-2])
        return 2
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        print("skipped: not installed: " + " ".join(missing))
        return 77
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    return Check(*sys.argv[1:]).main()


if __name__ == "__main__":
    sys.exit(main())
