# SPDX-License-Identifier: Apache-2.0
# The types of the package vantor (python/vantor/__init__.py), for editors and type checkers.
import enum
from typing import Any, Dict, Iterable, Iterator, Optional, Tuple, Union

from _typeshed import ReadableBuffer, StrOrBytesPath

__version__: str
# The member names of the questions an object answers, in its order (vantor-json --only).
QUESTIONS: Tuple[str, ...]
# The path of the page that documents the answers' members, shipped in the package.
SCHEMA: str

# The code beside every error of an answer (doc/vantor-json.md, "Errors").
class ErrorCode(str, enum.Enum):
    ABSENT = "absent"
    MALFORMED = "malformed"
    OUTSIDE_FILE = "outside_file"
    LIMIT = "limit"
    UNREADABLE = "unreadable"
    OUT_OF_MEMORY = "out_of_memory"
    UNSUPPORTED = "unsupported"

# vantor-json's object of one file (doc/vantor-json.md): its members depend on the file.
Answer = Dict[str, Any]

# Questions to ask: member names, as one comma-separated str or as an iterable of str.
Only = Optional[Union[str, Iterable[str]]]

def examine(path: StrOrBytesPath, only: Only = None) -> Answer: ...
def examine_bytes(data: ReadableBuffer, name: Optional[StrOrBytesPath] = None, only: Only = None) -> Answer: ...
class Archives:
    depth: int
    passwords: Tuple[Union[str, bytes], ...]
    skip_non_images: bool
    def __init__(self, depth: int = 1, passwords: Iterable[Union[str, bytes]] = (),
                 skip_non_images: bool = False) -> None: ...

def scan(paths: Iterable[StrOrBytesPath], jobs: Optional[int] = None, only: Only = None,
         archives: Union[Archives, bool, None] = None) -> Iterator[Answer]: ...
def scan_lines(paths: Iterable[StrOrBytesPath], jobs: Optional[int] = None, only: Only = None,
               archives: Union[Archives, bool, None] = None) -> Iterator[str]: ...
