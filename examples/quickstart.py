"""The main road of revazuv: a project, a well, a surface, their crossing, a zone table, a save.

Run it from the repository root (`make demo` does): it reads the small data set in
examples/data/ and writes field.oproj into the current folder. The code below is the
first example of README.md, line for line.
"""

import revazuv

proj = revazuv.GeoData(unit="m")
well = proj.load_well("W1", files="examples/data/W1")     # well path, tops, LAS log
top = proj.load_surface("Top", "examples/data/top.irap")  # IRAP classic grid
hit = well.intersection(top, tolerance=1e-3)              # where the well crosses it
print(hit)
zones = well.zone_table("GR", stats=["mean", "count"])    # a pandas DataFrame: needs pandas
print(zones)
proj.save("field.oproj")                                  # the whole project, one file
again = revazuv.GeoData.open("field.oproj")
print(again.well("W1"), again.surface("Top"))
