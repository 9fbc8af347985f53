# SPDX-License-Identifier: Apache-2.0
# The types of the module vantor._vantor (python/src/module.cpp).
from typing import Optional

from _typeshed import ReadableBuffer, StrOrBytesPath

__version__: str

def describe_file(path: StrOrBytesPath) -> str: ...
def describe_bytes(data: ReadableBuffer, name: Optional[StrOrBytesPath] = None) -> str: ...
