# A thin wrapper over the CMake build, for programs that build engines with
# make (a distributed testing client, say):
#
#   make -j [EXE=name] [CXX=compiler | CC=compiler] [EVALFILE=network file]
#
# builds the release engine for this machine and copies it to ./name (velmora).
# EVALFILE embeds that network instead of the one in nets/, under the name its
# SHA-256 gives it; a file the engine cannot load fails the build. Each compiler
# gets a build folder of its own under build/make-*. By hand, the CMake commands
# of the README are the way to build.

EXE ?= velmora
EVALFILE ?=

# A C compiler given alone (CC=clang) brings its C++ twin; a C++ compiler given
# as CC is taken as the C++ compiler.
ifeq ($(origin CXX),default)
  ifneq ($(filter environment command line,$(origin CC)),)
    ifneq ($(findstring ++,$(CC)),)
      override CXX := $(CC)
      override CC := $(subst clang++,clang,$(subst g++,gcc,$(CC)))
    else
      override CXX := $(subst clang,clang++,$(subst gcc,g++,$(CC)))
    endif
    COMPILERS := -DCMAKE_C_COMPILER=$(CC) -DCMAKE_CXX_COMPILER=$(CXX)
  endif
else
  COMPILERS := -DCMAKE_CXX_COMPILER=$(CXX)
  ifneq ($(filter environment command line,$(origin CC)),)
    COMPILERS += -DCMAKE_C_COMPILER=$(CC)
  endif
endif

BUILD := build/make-$(subst /,_,$(if $(COMPILERS),$(CXX),default))
GENERATOR := $(if $(shell command -v ninja 2>/dev/null),Ninja,Unix Makefiles)
# make's -jN goes on to the build, a bare -j as the build tool's own default
# (all cores); without -j the build runs one job. Expanded in the recipe, where
# MAKEFLAGS holds the -j.
JOBS = $(patsubst -j%,%,$(filter -j%,$(MAKEFLAGS)))
PARALLEL = --parallel $(if $(JOBS),$(JOBS),$(if $(filter -j,$(MAKEFLAGS)),,1))

.PHONY: all clean
.NOTPARALLEL:

all:
	cmake -S . -B $(BUILD) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Release -DVELMORA_NATIVE=ON \
	  -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF -DVELMORA_TRAIN=OFF $(COMPILERS) \
	  -DVELMORA_EVALFILE="$(if $(EVALFILE),$(abspath $(EVALFILE)))"
	cmake --build $(BUILD) --target velmora $(PARALLEL)
	cp $(BUILD)/velmora $(EXE)

clean:
	rm -rf build/make-*
