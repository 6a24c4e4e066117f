#!/usr/bin/python3
"""Writes the SystemVersion.plist fixtures, in XML and binary form, into OUTDIR."""
import pathlib
import plistlib
import sys

GOOD = {"ProductBuildVersion": "17G66", "ProductName": "Mac OS X",
        "ProductUserVisibleVersion": "10.13.6", "ProductVersion": "10.13.6"}

CASES = {
    "good": GOOD,
    "no-product-version": {k: v for k, v in GOOD.items() if k != "ProductVersion"},
    "empty-product-version": dict(GOOD, ProductVersion=""),
    "integer-product-version": dict(GOOD, ProductVersion=1013),
    "root-is-array": ["10.13.6"],
}


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for name, value in CASES.items():
        (out / f"{name}.xml.plist").write_bytes(plistlib.dumps(value, fmt=plistlib.FMT_XML))
        (out / f"{name}.bin.plist").write_bytes(plistlib.dumps(value, fmt=plistlib.FMT_BINARY))
    good = (out / "good.bin.plist").read_bytes()
    (out / "truncated.bin.plist").write_bytes(good[: len(good) // 2])
    (out / "not-a-plist.plist").write_bytes(b"ProductVersion=10.13.6\n")


if __name__ == "__main__":
    main()
