# zsh -f zsh-complete.zsh FOLDER LINE: the matches that zsh's own completion
# system offers for Tab at the end of LINE, one a line, with FOLDER first in
# $fpath. An interactive zsh in a pseudo-terminal (zpty) gets the line and a Tab;
# compadd is wrapped so that every match a completion function adds is printed.
zmodload zsh/zpty
zpty shell zsh -f -i
zpty -w shell "fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w shell 'zstyle ":completion:*" list-grouped false; PROMPT= RPROMPT='
# The markers are split in the typed text, so that its echo cannot pass for them.
zpty -w shell 'compadd () { if (( ${@[(I)-(O|A|D)]} )); then builtin compadd "$@"; return; fi;' \
  'local -a hits; builtin compadd -A hits "$@"; (( $#hits )) && print -rl -- "<<""HIT>>"${^hits};' \
  'builtin compadd "$@"; }'
zpty -w shell 'completed () { print -r -- "<<""END>>"; zle kill-whole-line; }; zle -N completed; bindkey "^X" completed'
zpty -n -w shell "$2"$'\t\x18'
while zpty -r shell line; do
  [[ $line == *'<<END>>'* ]] && break
  [[ $line == *'<<HIT>>'* ]] && print -r -- "${${line##*<<HIT>>}%%[$'\r\n']*}"
done
zpty -d shell
