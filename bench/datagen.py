"""Generates the benchmark's CSV files.

Every file is a sequence of chunks of CHUNK_ROWS records; chunk k of a shape is
a pure function of (SEED, shape, k), so two files of the same shape share their
leading records byte for byte. That is what lets the 1 MB scan files hold the
same first records as the 100 MB files, and the 1 GB file start with the 100 MB
file of its shape.

Shapes:
- numeric: ints and floats of many forms (fixed decimals, full precision,
  exponents, negatives), no empty fields.
- text: short codes and names (a few with non-ASCII letters), long comments of
  which some hold commas, quotes and line breaks and are therefore quoted.
- mixed: ints, floats, true/false, dates and short strings, with empty fields
  at rates from 5% to 30% per column.
- clean: the frame the cleaning operations run on: padded and mixed-case text,
  nulls in every column but the key, and about 20% exact duplicate rows.
- population: a census-like count table, one record per (year, area, sex, age
  band) in that nesting: small ints and short labels repeated many times.
- records: order-like records of short texts, ints, two-decimal amounts and
  ISO dates kept as text, with empty fields in some columns.
- wide: an image-pixel table, a label 0..9 and 784 pixels 0..255 (28 x 28),
  mostly 0 with a blurred stroke: very many short fields per record.
- customers: the second cleaning frame: unique int ids, an amount with 10%
  nulls, a padded mixed-case name, a city label with a few very common values,
  a bool and a small int. Nulls only in the amount, so every library keeps the
  int and bool columns typed; about 20% of the rows repeat the (name, city) of
  another row while their other fields differ.

Chunks hold CHUNK_ROWS records, fewer for the wide shape (CHUNK_ROWS_BY_SHAPE)
so one chunk's Python strings stay small.
"""

import json
import os

import numpy as np

SEED = 20240611
CHUNK_ROWS = 100_000
CHUNK_ROWS_BY_SHAPE = {"wide": 1000}
GENERATOR_VERSION = 3  # bump when the bytes a shape produces change

SHAPE_IDS = {"numeric": 1, "text": 2, "mixed": 3, "clean": 4, "population": 5, "records": 6, "wide": 7,
             "customers": 8}

IMAGE_SIDE = 28

HEADERS = {
    "numeric": ["id", "small_int", "big_int", "unit", "normal", "lognormal", "price", "signed_int"],
    "text": ["id", "code", "category", "name", "comment", "note"],
    "mixed": ["id", "qty", "price", "active", "city", "date", "status", "score"],
    "clean": ["key", "name", "city", "score", "qty", "flag"],
    "population": ["year", "region_code", "area", "sex", "age_band", "count", "flag"],
    "records": ["order_id", "customer", "product", "category", "quantity", "unit_price", "discount",
                "order_date", "ship_date", "status"],
    "wide": ["label"] + [f"pixel{idx}" for idx in range(IMAGE_SIDE * IMAGE_SIDE)],
    "customers": ["id", "amount", "name", "city", "active", "visits"],
}


def _word_pool(rng, size, min_len, max_len):
    letters = np.array(list("abcdefghijklmnopqrstuvwxyz"))
    lengths = rng.integers(min_len, max_len + 1, size)
    return ["".join(rng.choice(letters, length)) for length in lengths]


def _pools():
    """Vocabularies shared by all chunks (fixed seed, independent of chunk)."""
    rng = np.random.default_rng([SEED, 0])
    words = _word_pool(rng, 3000, 2, 11)
    firsts = [w.capitalize() for w in _word_pool(rng, 300, 3, 8)]
    lasts = [w.capitalize() for w in _word_pool(rng, 800, 4, 10)]
    # A few names with UTF-8 letters so the readers meet multi-byte text.
    firsts += ["José", "Zoë", "Søren", "Łukasz", "Anaïs"]
    lasts += ["Müller", "Ångström", "Nuñez", "Dvořák", "Straße"]
    return {
        "words": words,
        "codes": [w.upper() for w in _word_pool(rng, 5000, 3, 10)],
        "categories": _word_pool(rng, 40, 4, 9),
        "firsts": firsts,
        "lasts": lasts,
        "cities": [w.capitalize() + (" " + w2 if idx % 4 == 0 else "")
                   for idx, (w, w2) in enumerate(zip(_word_pool(rng, 500, 4, 11), _word_pool(rng, 500, 3, 6)))],
        "statuses": ["new", "open", "pending", "shipped", "closed", "returned", "lost", "on hold"],
    }


POOLS = _pools()


def _census_pools():
    """Areas of the population shape, each in one region (own seed: the pools above keep their bytes)."""
    rng = np.random.default_rng([SEED, 0, SHAPE_IDS["population"]])
    suffixes = ["", "", "", " North", " South", " East", " West", " Central", " Rural", " Ward"]
    names = [w.capitalize() + suffixes[idx] for w, idx in
             zip(_word_pool(rng, 1500, 4, 10), rng.integers(0, len(suffixes), 1500).tolist())]
    regions = rng.integers(1, 17, len(names))
    regions[rng.random(len(names)) < 0.01] = 99  # areas outside any region
    bands = [f"{low}-{low + 4} years" for low in range(0, 85, 5)] + ["85 years and over", "Total all ages"]
    return {
        "years": ["2006", "2013", "2018", "2023"],
        "areas": names,
        "area_regions": regions.astype(str).tolist(),
        "sexes": ["Male", "Female", "Total"],
        "age_bands": bands,
    }


CENSUS = _census_pools()
PIXEL_TEXTS = [str(value) for value in range(256)]


def _csv_quote(text):
    if any(special in text for special in (",", '"', "\n", "\r")):
        return '"' + text.replace('"', '""') + '"'
    return text


def _pick(rng, pool, count):
    return [pool[idx] for idx in rng.integers(0, len(pool), count).tolist()]


def _blank(values, rng, rate):
    """Empties about `rate` of the fields in place (an empty field is a null)."""
    for row in np.flatnonzero(rng.random(len(values)) < rate).tolist():
        values[row] = ""
    return values


def _numeric_chunk(rng, first_id, count):
    return [
        np.arange(first_id, first_id + count).astype(str).tolist(),
        rng.integers(0, 1000, count).astype(str).tolist(),
        rng.integers(-10**12, 10**12, count).astype(str).tolist(),
        np.round(rng.random(count), 6).astype(str).tolist(),
        np.round(rng.normal(0, 1000, count), 3).astype(str).tolist(),
        rng.lognormal(0, 4, count).astype(str).tolist(),
        np.round(rng.uniform(0.01, 10000, count), 2).astype(str).tolist(),
        rng.integers(-1_000_000, 1_000_000, count).astype(str).tolist(),
    ]


def _comments(rng, words, count):
    """Long free-text fields: 3 to 50 words, some with commas, quotes or line breaks."""
    lengths = rng.integers(3, 51, count)
    picks = rng.integers(0, len(words), int(lengths.sum()))
    rolls = rng.random(count)
    comments = []
    start = 0
    for length, roll in zip(lengths.tolist(), rolls.tolist()):
        picked = [words[idx] for idx in picks[start:start + length].tolist()]
        start += length
        if roll < 0.15:
            picked[length // 2] += ","
        elif roll < 0.18:
            picked[length // 2] += ".\n"
        elif roll < 0.20:
            picked[length // 3] = '"' + picked[length // 3] + '"'
        comments.append(_csv_quote(" ".join(picked).capitalize()))
    return comments


def _text_chunk(rng, first_id, count):
    words = POOLS["words"]
    names = [f + " " + l for f, l in zip(_pick(rng, POOLS["firsts"], count), _pick(rng, POOLS["lasts"], count))]
    notes = [" ".join(_pick(rng, words, int(n))) for n in rng.integers(1, 5, count)]
    return [
        np.arange(first_id, first_id + count).astype(str).tolist(),
        _pick(rng, POOLS["codes"], count),
        _pick(rng, POOLS["categories"], count),
        names,
        _comments(rng, words, count),
        notes,
    ]


def _mixed_chunk(rng, first_id, count):
    days = rng.integers(0, 3650, count)
    dates = (np.datetime64("2015-01-01") + days).astype(str).tolist()
    return [
        np.arange(first_id, first_id + count).astype(str).tolist(),
        _blank(rng.integers(0, 500, count).astype(str).tolist(), rng, 0.15),
        _blank(np.round(rng.uniform(0.5, 999.99, count), 2).astype(str).tolist(), rng, 0.15),
        _blank(np.where(rng.random(count) < 0.5, "true", "false").tolist(), rng, 0.10),
        _blank(_pick(rng, POOLS["cities"], count), rng, 0.05),
        dates,
        _blank(_pick(rng, POOLS["statuses"], count), rng, 0.10),
        _blank(np.round(rng.normal(50, 15, count), 4).astype(str).tolist(), rng, 0.30),
    ]


def _messy_names(rng, firsts, lasts):
    """Names in random letter case, about 30% padded with spaces on either side."""
    styles = rng.integers(0, 4, len(firsts)).tolist()
    pads = rng.random(len(firsts)) < 0.3
    lefts = rng.integers(1, 3, len(firsts)).tolist()
    rights = rng.integers(0, 3, len(firsts)).tolist()
    names = []
    for first, last, style, pad, left, right in zip(firsts, lasts, styles, pads.tolist(), lefts, rights):
        name = first + " " + last
        if style == 1:
            name = name.lower()
        elif style == 2:
            name = name.upper()
        names.append(" " * left + name + " " * right if pad else name)
    return names


def _clean_chunk(rng, first_id, count):
    """Rows for the cleaning benchmark; about a fifth are exact copies of others."""
    base = count - count // 5
    firsts = [f.encode("ascii", "ignore").decode() or "Ann" for f in _pick(rng, POOLS["firsts"], base)]
    lasts = [l.encode("ascii", "ignore").decode() or "Lee" for l in _pick(rng, POOLS["lasts"], base)]
    padded = (rng.random(base) < 0.2).tolist()
    cities = [" " + c + " " if pad else c for c, pad in zip(_pick(rng, POOLS["cities"], base), padded)]
    columns = [
        rng.integers(0, 1_000_000_000, base).astype(str).tolist(),
        _blank(_messy_names(rng, firsts, lasts), rng, 0.02),
        _blank(cities, rng, 0.05),
        _blank(np.round(rng.uniform(0, 100, base), 2).astype(str).tolist(), rng, 0.10),
        _blank(rng.integers(0, 1000, base).astype(str).tolist(), rng, 0.05),
        _blank(np.where(rng.random(base) < 0.5, "true", "false").tolist(), rng, 0.02),
    ]
    order = np.concatenate([np.arange(base), rng.integers(0, base, count - base)])
    rng.shuffle(order)
    order = order.tolist()
    return [[column[row] for row in order] for column in columns]


def _population_chunk(rng, first_id, count):
    """Record i is (year, area, sex, age band) number i of the nested enumeration, wrapping around."""
    index = np.arange(first_id, first_id + count)
    bands, sexes, areas = len(CENSUS["age_bands"]), len(CENSUS["sexes"]), len(CENSUS["areas"])
    band = index % bands
    sex = (index // bands) % sexes
    area = (index // (bands * sexes)) % areas
    year = (index // (bands * sexes * areas)) % len(CENSUS["years"])
    counts = rng.lognormal(4.0, 1.5, count)
    counts *= np.where(sex == sexes - 1, 2, 1) * np.where(band == bands - 1, bands - 1, 1)
    counts[rng.random(count) < 0.05] = 0
    flags = np.searchsorted([0.92, 0.97, 0.99], rng.random(count))
    area_list = area.tolist()
    return [
        [CENSUS["years"][idx] for idx in year.tolist()],
        [CENSUS["area_regions"][idx] for idx in area_list],
        [CENSUS["areas"][idx] for idx in area_list],
        [CENSUS["sexes"][idx] for idx in sex.tolist()],
        [CENSUS["age_bands"][idx] for idx in band.tolist()],
        counts.astype(np.int64).astype(str).tolist(),
        flags.astype(str).tolist(),
    ]


def _two_decimals(values):
    return [f"{value:.2f}" for value in values.tolist()]


def _records_chunk(rng, first_id, count):
    customers = [f + " " + l for f, l in zip(_pick(rng, POOLS["firsts"], count), _pick(rng, POOLS["lasts"], count))]
    ordered = np.datetime64("2019-01-01") + rng.integers(0, 2000, count)
    shipped = ordered + rng.integers(0, 11, count)
    discounts = np.where(rng.random(count) < 0.5, 0.0, rng.uniform(0.01, 0.5, count))
    return [
        np.arange(100_001 + first_id, 100_001 + first_id + count).astype(str).tolist(),
        _blank(customers, rng, 0.01),
        _pick(rng, POOLS["codes"], count),
        _blank(_pick(rng, POOLS["categories"], count), rng, 0.03),
        _blank(rng.integers(1, 21, count).astype(str).tolist(), rng, 0.02),
        _two_decimals(np.round(rng.lognormal(3, 1.2, count), 2)),
        _blank(_two_decimals(discounts), rng, 0.40),
        ordered.astype(str).tolist(),
        _blank(shipped.astype(str).tolist(), rng, 0.08),
        _pick(rng, POOLS["statuses"], count),
    ]


def _wide_chunk(rng, first_id, count):
    """Digit-like images: a ring of random centre, size and thickness, blurred edge, the rest 0."""
    side = np.arange(IMAGE_SIDE, dtype=np.float64)
    rows, cols = side[None, :, None], side[None, None, :]
    centre_r = rng.uniform(11, 17, count)[:, None, None]
    centre_c = rng.uniform(11, 17, count)[:, None, None]
    stretch = rng.uniform(0.5, 1.5, count)[:, None, None]
    radius = rng.uniform(4, 9, count)[:, None, None]
    width = rng.uniform(1.0, 2.2, count)[:, None, None]
    distance = np.sqrt(((rows - centre_r) * stretch) ** 2 + (cols - centre_c) ** 2)
    ink = 1.6 - np.abs(distance - radius) / width
    ink += rng.normal(0, 0.15, ink.shape)
    pixels = np.clip(ink * 255, 0, 255).astype(np.uint8)
    pixels[pixels < 20] = 0
    labels = rng.integers(0, 10, count).astype(str).tolist()
    flat = pixels.reshape(count, -1).T.tolist()
    return [labels] + [[PIXEL_TEXTS[value] for value in column] for column in flat]


def _customers_chunk(rng, first_id, count):
    base = count - count // 5
    firsts = [f.encode("ascii", "ignore").decode() or "Ann" for f in _pick(rng, POOLS["firsts"], base)]
    lasts = [l.encode("ascii", "ignore").decode() or "Lee" for l in _pick(rng, POOLS["lasts"], base)]
    names = _messy_names(rng, firsts, lasts)
    # A few cities hold most customers, as in real address data.
    city_idx = np.minimum(rng.zipf(1.4, base) - 1, len(POOLS["cities"]) - 1)
    cities = [POOLS["cities"][idx] for idx in city_idx.tolist()]
    order = np.concatenate([np.arange(base), rng.integers(0, base, count - base)])
    rng.shuffle(order)
    order = order.tolist()
    return [
        np.arange(5_000_000_000 + first_id, 5_000_000_000 + first_id + count).astype(str).tolist(),
        _blank(_two_decimals(np.round(rng.lognormal(4, 1, count), 2)), rng, 0.10),
        [names[row] for row in order],
        [cities[row] for row in order],
        np.where(rng.random(count) < 0.7, "true", "false").tolist(),
        rng.poisson(12, count).astype(str).tolist(),
    ]


CHUNK_MAKERS = {"numeric": _numeric_chunk, "text": _text_chunk, "mixed": _mixed_chunk, "clean": _clean_chunk,
                "population": _population_chunk, "records": _records_chunk, "wide": _wide_chunk,
                "customers": _customers_chunk}


def chunk_lines(shape, chunk_idx):
    rng = np.random.default_rng([SEED, SHAPE_IDS[shape], chunk_idx])
    chunk_rows = CHUNK_ROWS_BY_SHAPE.get(shape, CHUNK_ROWS)
    columns = CHUNK_MAKERS[shape](rng, chunk_idx * chunk_rows, chunk_rows)
    return [",".join(fields) for fields in zip(*columns)]


def write_csv(path, shape, target_bytes=None, target_rows=None):
    """Writes header and records until about target_bytes (or exactly target_rows).

    Returns (rows, bytes) of the file written.
    """
    tmp_path = path + ".tmp"
    rows = 0
    with open(tmp_path, "w", encoding="utf-8", newline="") as out:
        out.write(",".join(HEADERS[shape]) + "\n")
        chunk_idx = 0
        while True:
            lines = chunk_lines(shape, chunk_idx)
            if target_rows is not None:
                lines = lines[: target_rows - rows]
            else:
                room = target_bytes - out.tell()
                sizes = np.cumsum([len(line) + 1 for line in lines])
                lines = lines[: int(np.searchsorted(sizes, room)) + 1]
            out.write("\n".join(lines) + "\n")
            rows += len(lines)
            chunk_idx += 1
            done = rows >= target_rows if target_rows is not None else out.tell() >= target_bytes
            if done or not lines:
                break
    os.replace(tmp_path, path)
    return rows, os.path.getsize(path)


def ensure_files(data_dir, wanted, log=print):
    """Generates each wanted file unless the manifest says it is already there.

    wanted: {file name: {"shape": ..., "bytes": n} or {"shape": ..., "rows": n}}.
    Returns {file name: {"path", "shape", "rows", "bytes"}}.
    """
    os.makedirs(data_dir, exist_ok=True)
    manifest_path = os.path.join(data_dir, "manifest.json")
    manifest = {}
    if os.path.exists(manifest_path):
        with open(manifest_path) as handle:
            manifest = json.load(handle)
    result = {}
    for name, want in wanted.items():
        path = os.path.join(data_dir, name)
        recipe = dict(want, version=GENERATOR_VERSION)
        known = manifest.get(name)
        if not (known and known["recipe"] == recipe and os.path.exists(path)
                and os.path.getsize(path) == known["bytes"]):
            log(f"  generating {name} ...")
            rows, size = write_csv(path, want["shape"], want.get("bytes"), want.get("rows"))
            manifest[name] = known = {"recipe": recipe, "rows": rows, "bytes": size}
            with open(manifest_path, "w") as handle:
                json.dump(manifest, handle, indent=1)
        result[name] = {"path": path, "shape": want["shape"], "rows": known["rows"], "bytes": known["bytes"]}
    return result


def main():
    """python bench/datagen.py DATA_DIR '<wanted as JSON>': prints the files as JSON on the last line."""
    import sys
    files = ensure_files(sys.argv[1], json.loads(sys.argv[2]), log=lambda line: print(line, flush=True))
    print(json.dumps(files))


if __name__ == "__main__":
    main()
