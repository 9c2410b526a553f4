"""Shows what the native back end offers: its column types."""

import _prelk_cpp as prelk

print(prelk.__doc__)
print("column types:", ", ".join(name for name in prelk.DType.__members__))
