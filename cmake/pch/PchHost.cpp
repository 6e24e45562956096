// The source that carries the project's precompiled Qt headers (see cmake/TorvPch.cmake).
