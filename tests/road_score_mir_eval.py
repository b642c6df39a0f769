#!/usr/bin/env python3
"""Scores note lists with mir_eval, for the comparison in RoadScoreTests.cpp.

Input file: blocks of lines "case", then "ref <onset> <end> <midi pitch>" and
"est <onset> <end> <midi pitch>" lines. Output: one line per case,
"<matched> <precision> <recall> <f>", from precision_recall_f1_overlap with a
50 ms onset tolerance, a 50 cent pitch tolerance and offsets ignored.
Exits 77 when numpy or mir_eval is missing.
"""
import sys

try:
    import numpy as np
    import mir_eval
except ImportError:
    print("mir_eval not available")
    sys.exit(77)


def hz(midi):
    return 440.0 * 2.0 ** ((midi - 69.0) / 12.0)


def score(refs, ests):
    ref_i = np.array([[a, b] for a, b, _ in refs], dtype=float).reshape(-1, 2)
    ref_p = np.array([hz(p) for _, _, p in refs], dtype=float)
    est_i = np.array([[a, b] for a, b, _ in ests], dtype=float).reshape(-1, 2)
    est_p = np.array([hz(p) for _, _, p in ests], dtype=float)
    matched = len(mir_eval.transcription.match_notes(
        ref_i, ref_p, est_i, est_p, onset_tolerance=0.05, pitch_tolerance=50.0, offset_ratio=None))
    p, r, f, _ = mir_eval.transcription.precision_recall_f1_overlap(
        ref_i, ref_p, est_i, est_p, onset_tolerance=0.05, pitch_tolerance=50.0, offset_ratio=None)
    return matched, p, r, f


def main():
    cases = []
    with open(sys.argv[1]) as source:
        for line in source:
            fields = line.split()
            if not fields:
                continue
            if fields[0] == "case":
                cases.append(([], []))
            else:
                note = (float(fields[1]), float(fields[2]), float(fields[3]))
                cases[-1][0 if fields[0] == "ref" else 1].append(note)
    for refs, ests in cases:
        matched, p, r, f = score(refs, ests)
        print("%d %.12f %.12f %.12f" % (matched, p, r, f))


if __name__ == "__main__":
    main()
