#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Draws bench/peers.sh's results as a bar chart of files per second, one bar per program.

    plot_peers.py RESULTS IMAGES PLOT

RESULTS holds one line per program: label, processes, best seconds, peak KiB (tab-separated).
"""
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402 (after the back end is chosen)


def main():
    results_path, images, plot_path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    rows = []
    with open(results_path) as results:
        for line in results:
            label, _, seconds, peak_kib = line.rstrip("\n").split("\t")
            rows.append((label, images / float(seconds), int(peak_kib) / 1024))
    rows.sort(key=lambda row: row[1])
    figure, axes = plt.subplots(figsize=(9, 0.55 * len(rows) + 1.4))
    colours = ["#c8553d" if row[0].startswith("vantor-json") else "#4878a8" for row in rows]
    bars = axes.barh([row[0] for row in rows], [row[1] for row in rows], color=colours)
    for bar, (_, rate, peak_mib) in zip(bars, rows):
        axes.text(bar.get_width(), bar.get_y() + bar.get_height() / 2, f" {rate:,.0f} files/s, {peak_mib:.0f} MiB",
                  va="center", fontsize=9)
    axes.set_xscale("log")
    axes.set_xlim(right=max(row[1] for row in rows) * 20)
    axes.set_xlabel("files per second (log scale); peak memory beside each bar")
    axes.set_title(f"Headers, exports and imports of {images:,} real PE images")
    figure.tight_layout()
    figure.savefig(plot_path, dpi=100)


if __name__ == "__main__":
    main()
