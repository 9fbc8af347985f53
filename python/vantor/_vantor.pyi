# SPDX-License-Identifier: Apache-2.0
# The types of the module vantor._vantor (python/src/module.cpp).
from typing import Any, Dict, Iterable, Optional, Tuple, Union

from _typeshed import ReadableBuffer, StrOrBytesPath

__version__: str
QUESTIONS: Tuple[str, ...]
ERROR_CODES: Tuple[str, ...]

class Questions:
    def __init__(self, names: Union[str, Iterable[str]]) -> None: ...

def describe_file(path: StrOrBytesPath, questions: Optional[Questions] = None) -> str: ...
def describe_bytes(data: ReadableBuffer, name: Optional[StrOrBytesPath] = None,
                   questions: Optional[Questions] = None) -> str: ...
def examine_file(path: StrOrBytesPath, questions: Optional[Questions] = None) -> Dict[str, Any]: ...
def examine_bytes(data: ReadableBuffer, name: Optional[StrOrBytesPath] = None,
                  questions: Optional[Questions] = None) -> Dict[str, Any]: ...

# Not in a build without an archive library (Windows).
DEEPEST_NESTING: int

class ArchiveMembers:
    def __iter__(self) -> "ArchiveMembers": ...
    def __next__(self) -> Union[str, Dict[str, Any]]: ...

def open_archive(path: StrOrBytesPath, questions: Optional[Questions] = None, depth: int = 1,
                 passwords: Iterable[Union[str, bytes]] = ..., skip_non_images: bool = False,
                 as_text: bool = False) -> Optional[ArchiveMembers]: ...
