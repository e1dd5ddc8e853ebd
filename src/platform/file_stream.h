// A thin read-only file stream over the system operations (placeholder).
#pragma once
