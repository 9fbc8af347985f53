# SPDX-License-Identifier: Apache-2.0
# The types of the module vantor._vantor (python/src/module.cpp).
from typing import Iterable, Optional, Tuple, Union

from _typeshed import ReadableBuffer, StrOrBytesPath

__version__: str
QUESTIONS: Tuple[str, ...]

class Questions:
    def __init__(self, names: Union[str, Iterable[str]]) -> None: ...

def describe_file(path: StrOrBytesPath, questions: Optional[Questions] = None) -> str: ...
def describe_bytes(data: ReadableBuffer, name: Optional[StrOrBytesPath] = None,
                   questions: Optional[Questions] = None) -> str: ...
