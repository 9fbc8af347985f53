#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Checks vantor-json's hashes against independent tools on real PE images.

    hashes_agreement.py --vantor-json PATH [--package NAME]... [--jobs N] [--timeout SECONDS]
                        [--verbose] [PATH]...

The images are found as compare.py finds them, and the bundled samples are added. One vantor-json
process answers `--only hashes` for all of them. Per image:

- md5, sha1, sha256: equal what coreutils' md5sum, sha1sum and sha256sum print for the file;
- sections: one per section of pefile's table, each md5 and sha256 equal to the section's
  get_hash_md5() and get_hash_sha256();
- ssdeep: equals python3-ssdeep's hash of the file's bytes;
- tlsh: equals python3-tlsh's hash of the file's bytes, or, where that is empty (too few bytes, or
  too little variety), is an error object with the code "absent".

A difference that a rule of RULES covers is documented (README.md lists each with its reason);
any other is undocumented. Prints every undocumented difference, a count per rule and a summary
line; exits with 1 when anything is undocumented, or when vantor-json fails.
"""
import collections
import concurrent.futures
import os
import subprocess
import sys

import pefile
import ssdeep
import tlsh

import compare
from image_facts import Difference, parse_options, print_differences, print_summary

# The file names given to one run of a coreutils digest program.
NAMES_PER_RUN = 256
DIGEST_PROGRAMS = {"md5": "md5sum", "sha1": "sha1sum", "sha256": "sha256sum"}


def coreutils_digests(images):
    """{image: {"md5": ..., "sha1": ..., "sha256": ...}} as coreutils' programs print them."""
    digests = collections.defaultdict(dict)
    for member, program in DIGEST_PROGRAMS.items():
        for start in range(0, len(images), NAMES_PER_RUN):
            batch = images[start:start + NAMES_PER_RUN]
            # -z: a name with a line break or a backslash is printed as it is, each line ending in
            # a zero byte.
            output = subprocess.run([program, "-z", "--", *batch], check=True, capture_output=True).stdout
            lines = [line for line in output.split(b"\0") if line]
            for image, line in zip(batch, lines):
                digest, _, name = line.decode("latin-1").partition("  ")
                if name != image:
                    raise RuntimeError(f"{program} printed {name!r} where {image!r} was expected")
                digests[image][member] = digest
    return digests


def check(job):
    """(image, differences, facts) for one image's object; facts counts what was compared."""
    image, answer, digests = job
    facts = collections.Counter()
    if isinstance(answer, str):
        return image, [Difference("vantor-json", answer)], facts
    if "error" in answer:
        return image, [], facts  # no image for vantor: the four reports' stage compares the failure
    ours = answer["hashes"]
    if "error" in ours:
        return image, [Difference("hashes", f"hashes: {ours['error']}")], facts
    differences = []

    def differ(kind, label, mine, theirs):
        if mine != theirs:
            differences.append(Difference(kind, f"{label}: vantor-json {mine!r}, the tool {theirs!r}"))

    for member in DIGEST_PROGRAMS:
        differ("file " + member, member, ours[member], digests[member])
    facts["file digests"] += len(DIGEST_PROGRAMS)
    with open(image, "rb") as file:
        data = file.read()
    differ("ssdeep", "ssdeep", ours["ssdeep"], ssdeep.hash(data))
    facts["ssdeep"] += 1
    theirs = tlsh.hash(data)
    if theirs:
        differ("tlsh", "tlsh", ours["tlsh"], theirs)
        facts["tlsh"] += 1
    else:
        differ("tlsh", "tlsh", ours["tlsh"].get("code") if isinstance(ours["tlsh"], dict) else ours["tlsh"], "absent")
        facts["tlsh absent"] += 1
    pe = pefile.PE(data=data, fast_load=True)
    differ("section count", "number of sections", len(ours["sections"]), len(pe.sections))
    for number, (mine, section) in enumerate(zip(ours["sections"], pe.sections), start=1):
        differ("section md5", f"section {number} md5", mine.get("md5"), section.get_hash_md5())
        differ("section sha256", f"section {number} sha256", mine.get("sha256"), section.get_hash_sha256())
        facts["section digests"] += 2
    differ("cut", "cut", ours.get("cut"), None)
    pe.close()
    for difference in differences:
        difference.rule = next((name for name, applies in RULES.items() if applies(difference, image)), None)
    return image, differences, facts


# No difference is documented: every hash of every image agrees.
RULES = {}


def main():
    options = parse_options(__doc__)

    samples = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "samples")
    images = compare.find_images(options.package, options.paths + [samples])
    answers = compare.run_vantor_json(os.path.abspath(options.vantor_json), images, options.timeout,
                                      ("--only", "hashes"))
    digests = coreutils_digests(images)
    with concurrent.futures.ProcessPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        results = list(pool.map(check, [(image, answers[image], digests[image]) for image in images], chunksize=4))

    present = collections.Counter()
    for _, _, facts in results:
        present.update(facts)
    agreeing, documented, undocumented = print_differences([(image, differences) for image, differences, _ in results],
                                                           options.verbose)
    print("compared: " + ", ".join(f"{count} {what}" for what, count in sorted(present.items())))
    return print_summary("hashes", len(results), agreeing, "agree with the tools in every hash", documented,
                         undocumented)


if __name__ == "__main__":
    sys.exit(main())
