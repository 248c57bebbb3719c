# Bash completion of unpack: its options, folders after -d, and packed files (or "-" for
# standard input) as the first operand. Installed as share/bash-completion/completions/unpack.
_unpack() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  case $prev in
    -d|--directory)
      COMPREPLY=($(compgen -d -- "$cur"))
      return
      ;;
    -T|--threads)
      COMPREPLY=($(compgen -W "0 1 2 4 8" -- "$cur"))
      return
      ;;
  esac
  case $cur in
    --directory=*)
      COMPREPLY=($(compgen -d -P "--directory=" -- "${cur#--directory=}"))
      return
      ;;
    -*)
      COMPREPLY=($(compgen -W "-l --list --json -t --test -c --stdout -f --force -d --directory=
        -o --overwrite -n --no-overwrite -T --threads= -h --help -V --version" -- "$cur"))
      [[ ${COMPREPLY[0]} == *= ]] && compopt -o nospace
      return
      ;;
  esac
  COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _unpack unpack
