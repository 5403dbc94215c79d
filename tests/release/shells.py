"""What bash, zsh and fish offer for Tab at the end of a command line, each through
its own completion machinery, with the completions found where each shell looks.
A place is a dict of folders: "bash" and "fish" are data folders (XDG_DATA_DIRS)
in which bash-completion's loader and fish look for the completions of packages,
"zsh" goes first in $fpath, "path" first in $PATH (fish completes only commands
that it can find). Both also look in the user's own folders under HOME."""
import os
import shutil
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"
TIMEOUT = 60

# bash-completion's loader finds the file by the command's name; then the function
# that `complete -p` names is called with COMP_WORDS as bash would set them.
BASH_SCRIPT = r'''
source "$BASH_COMPLETION" || exit 3
__load_completion marlot-quenlark || exit 4
spec=$(complete -p marlot-quenlark) || exit 5
function=$(sed -n 's/.* -F \([^ ]*\) .*/\1/p' <<<"$spec")
read -ra COMP_WORDS <<<"$LINE"
[[ $LINE == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMP_LINE=$LINE COMP_POINT=${#LINE}
"$function" marlot-quenlark "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
'''


def missing():
    """The shells (or bash-completion) that this machine lacks."""
    need = {"bash": shutil.which("bash") and os.path.exists(BASH_COMPLETION),
            "zsh": shutil.which("zsh"), "fish": shutil.which("fish")}
    return sorted(name for name, found in need.items() if not found)


def environment(home, place):
    env = {"HOME": home, "PATH": os.pathsep.join(filter(None, [place.get("path"), "/usr/bin", "/bin"])),
           "LC_ALL": "C.UTF-8", "TERM": "dumb"}
    for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME"):
        env.pop(name, None)
    return env


def run(command, env):
    p = subprocess.run(command, env=env, capture_output=True, text=True, timeout=TIMEOUT,
                       stdin=subprocess.DEVNULL)
    if p.returncode != 0:
        raise AssertionError("%s failed (%d): %s%s" % (command[0], p.returncode, p.stdout, p.stderr))
    return p.stdout.splitlines()


def bash(line, home, place):
    env = environment(home, place)
    if place.get("bash"):
        env["XDG_DATA_DIRS"] = place["bash"]
    env.update(BASH_COMPLETION=BASH_COMPLETION, LINE=line)
    return [w for w in run(["bash", "--norc", "--noprofile", "-c", BASH_SCRIPT], env) if w]


def zsh(line, home, place):
    return run(["zsh", "-f", os.path.join(HERE, "zsh-complete.zsh"), place["zsh"], line], environment(home, place))


def fish(line, home, place):
    env = environment(home, place)
    if place.get("fish"):
        env["XDG_DATA_DIRS"] = place["fish"]
    # Candidates come as "word<TAB>description".
    return [w.split("\t", 1)[0] for w in run(["fish", "-c", "complete -C %s" % quote_fish(line)], env)]


def quote_fish(text):
    return "'" + text.replace("\\", "\\\\").replace("'", "\\'") + "'"


SHELLS = {"bash": bash, "zsh": zsh, "fish": fish}
