# SPDX-License-Identifier: Apache-2.0
# The types of the package vantor (python/vantor/__init__.py), for editors and type checkers.
from typing import Any, Dict, Iterable, Iterator, Optional, Tuple, Union

from _typeshed import ReadableBuffer, StrOrBytesPath

__version__: str
# The member names of the questions an object answers, in its order (vantor-json --only).
QUESTIONS: Tuple[str, ...]

# vantor-json's object of one file (doc/vantor-json.md): its members depend on the file.
Answer = Dict[str, Any]

# Questions to ask: member names, as one comma-separated str or as an iterable of str.
Only = Optional[Union[str, Iterable[str]]]

def examine(path: StrOrBytesPath, only: Only = None) -> Answer: ...
def examine_bytes(data: ReadableBuffer, name: Optional[StrOrBytesPath] = None, only: Only = None) -> Answer: ...
def scan(paths: Iterable[StrOrBytesPath], jobs: Optional[int] = None, only: Only = None) -> Iterator[Answer]: ...
def scan_lines(paths: Iterable[StrOrBytesPath], jobs: Optional[int] = None, only: Only = None) -> Iterator[str]: ...
