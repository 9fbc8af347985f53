# SPDX-License-Identifier: Apache-2.0
# The types of the package vantor (python/vantor/__init__.py), for editors and type checkers.
from typing import Any, Dict, Iterable, Iterator, Optional

from _typeshed import ReadableBuffer, StrOrBytesPath

__version__: str

# vantor-json's object of one file (doc/vantor-json.md): its members depend on the file.
Answer = Dict[str, Any]

def examine(path: StrOrBytesPath) -> Answer: ...
def examine_bytes(data: ReadableBuffer, name: Optional[StrOrBytesPath] = None) -> Answer: ...
def scan(paths: Iterable[StrOrBytesPath], jobs: Optional[int] = None) -> Iterator[Answer]: ...
def scan_lines(paths: Iterable[StrOrBytesPath], jobs: Optional[int] = None) -> Iterator[str]: ...
