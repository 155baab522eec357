"""The main road of revazuv: a project, a well, a surface, their crossing, a save.

Writes its small inputs into a temporary folder, so it runs anywhere.
"""

import os
import tempfile

import revazuv


def write_inputs(folder):
    well_dir = os.path.join(folder, "W1")
    os.makedirs(well_dir)
    # A vertical well path: header with the well head and KB, then MD INC AZI rows.
    with open(os.path.join(well_dir, "W1.dev"), "w") as f:
        f.write("# WELL NAME: W1\n# WELL HEAD X-COORDINATE: 1000.0\n# WELL HEAD Y-COORDINATE: 2000.0\n")
        f.write("# WELL DATUM (KB, from MSL): 25.0\n")
        f.write("MD X Y Z TVD DX DY AZIM_TN INCL DLS AZIM_GN\n")
        for md in range(0, 2001, 100):
            z = 25.0 - md
            f.write(f"{md:.1f} 1000.0 2000.0 {z:.1f} {md:.1f} 0 0 0 0 0 0\n")
    # A LAS 2.0 gamma-ray log.
    with open(os.path.join(well_dir, "W1.las"), "w") as f:
        f.write("~VERSION\n VERS. 2.0 :\n WRAP. NO :\n~WELL\n NULL. -999.25 :\n WELL. W1 :\n")
        f.write("~CURVE\n DEPT.M : depth\n GR.API : gamma ray\n~ASCII\n")
        for k in range(0, 201):
            md = 1000.0 + k * 2.5
            f.write(f"{md:.2f} {60 + 40 * ((k // 20) % 2):.2f}\n")
    # A flat IRAP classic grid 1500 m below sea level, around the well.
    grid = os.path.join(folder, "top.irap")
    ncol, nrow, inc = 11, 11, 100.0
    with open(grid, "w") as f:
        f.write(f"-996 {nrow} {inc} {inc}\n500 1500 1500 2500\n{ncol} 0 500 1500\n0  0  0  0  0  0  0\n")
        f.write(" ".join(["-1500"] * (ncol * nrow)) + "\n")
    return well_dir, grid


def main():
    with tempfile.TemporaryDirectory() as folder:
        well_dir, grid = write_inputs(folder)
        proj = revazuv.GeoData(unit="m")
        well = proj.load_well("W1", files=well_dir)
        top = proj.load_surface("Top", grid)
        hit = well.intersection(top, tolerance=1e-3)
        print(f"revazuv {revazuv.__version__}")
        print("well:", well)
        print("crossing:", hit)
        path = os.path.join(folder, "field.oproj")
        proj.save(path)
        again = revazuv.GeoData.open(path)
        print("reopened:", again.well("W1"), again.surface("Top"))


if __name__ == "__main__":
    main()
