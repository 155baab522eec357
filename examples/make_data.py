"""Writes the small example data set in examples/data/ (committed; rerun to regenerate).

    python3 examples/make_data.py

W1/ is one well's folder: its path (W1.dev), a LAS 2.0 log (W1.las) and formation tops
(W1_tops.csv). top.irap is an IRAP classic grid of the top of the reservoir around the
well. The numbers are made up here and written with fixed precision, so every run
writes the same bytes.
"""

import math
import os

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")

HEAD_X, HEAD_Y, KB = 1000.0, 2000.0, 25.0
TOPS = [("Upper", 1450.0), ("Reservoir", 1525.0), ("Lower", 1610.0)]


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", newline="\n") as f:
        f.write(text)


def well_path():
    # A vertical well: MD X Y Z TVD DX DY AZIM_TN INCL DLS AZIM_GN, TVD from KB.
    lines = [
        "# WELL NAME: W1",
        f"# WELL HEAD X-COORDINATE: {HEAD_X:.1f}",
        f"# WELL HEAD Y-COORDINATE: {HEAD_Y:.1f}",
        f"# WELL DATUM (KB, from MSL): {KB:.1f}",
        "MD X Y Z TVD DX DY AZIM_TN INCL DLS AZIM_GN",
    ]
    for md in range(0, 2001, 100):
        lines.append(f"{md:.1f} {HEAD_X:.1f} {HEAD_Y:.1f} {KB - md:.1f} {md:.1f} 0 0 0 0 0 0")
    return "\n".join(lines) + "\n"


def las_log():
    # Gamma ray and porosity from 1400 to 1700 m MD every 2 m: a shaly upper zone, a
    # clean porous reservoir, shale again below.
    lines = [
        "~VERSION INFORMATION",
        " VERS.   2.0 : CWLS LOG ASCII STANDARD - VERSION 2.0",
        " WRAP.    NO : ONE LINE PER DEPTH STEP",
        "~WELL INFORMATION",
        " STRT.M 1400.0 : START DEPTH",
        " STOP.M 1700.0 : STOP DEPTH",
        " STEP.M    2.0 : STEP",
        " NULL.   -999.25 : NULL VALUE",
        " WELL.  W1 : WELL",
        "~CURVE INFORMATION",
        " DEPT.M   : measured depth",
        " GR  .API : gamma ray",
        " PHIE.V/V : effective porosity",
        "~ASCII",
    ]
    for k in range(151):
        md = 1400.0 + 2.0 * k
        wiggle = math.sin(k * 0.7)
        if TOPS[1][1] <= md < TOPS[2][1]:
            gr, phie = 35.0 + 8.0 * wiggle, 0.24 + 0.03 * wiggle
        else:
            gr, phie = 95.0 + 10.0 * wiggle, 0.06 + 0.02 * wiggle
        lines.append(f"{md:.1f} {gr:.2f} {phie:.4f}")
    return "\n".join(lines) + "\n"


def tops_csv():
    return "name,md\n" + "".join(f"{name},{md:.1f}\n" for name, md in TOPS)


def irap_grid():
    # 21 x 21 nodes every 50 m centred on the well; a gentle dome whose crest is at the
    # well, 1500 m below sea level (elevations: negative below sea level).
    ncol = nrow = 21
    inc = 50.0
    xmin, ymin = HEAD_X - 500.0, HEAD_Y - 500.0
    xmax, ymax = xmin + inc * (ncol - 1), ymin + inc * (nrow - 1)
    values = []
    for j in range(nrow):  # rows south to north, x fastest within a row
        for i in range(ncol):
            dx, dy = xmin + i * inc - HEAD_X, ymin + j * inc - HEAD_Y
            values.append(f"{-1500.0 - 2e-5 * (dx * dx + dy * dy):.3f}")
    lines = [
        f"-996 {nrow} {inc:.1f} {inc:.1f}",
        f"{xmin:.1f} {xmax:.1f} {ymin:.1f} {ymax:.1f}",
        f"{ncol} 0.0 {xmin:.1f} {ymin:.1f}",
        "0 0 0 0 0 0 0",
    ]
    lines += [" ".join(values[k : k + 6]) for k in range(0, len(values), 6)]
    return "\n".join(lines) + "\n"


def main():
    write(os.path.join(HERE, "W1", "W1.dev"), well_path())
    write(os.path.join(HERE, "W1", "W1.las"), las_log())
    write(os.path.join(HERE, "W1", "W1_tops.csv"), tops_csv())
    write(os.path.join(HERE, "top.irap"), irap_grid())


if __name__ == "__main__":
    main()
