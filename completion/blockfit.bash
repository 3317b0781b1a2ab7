# bash completion for blockfit: options, gravity words, file names.
_blockfit() {
    local cur prev
    COMPREPLY=()
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        -i)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            [ "$cur" = "" ] || [ "$cur" = "-" ] && COMPREPLY+=("-")
            return ;;
        -o)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
        -a)
            COMPREPLY=($(compgen -W "north south center" -- "$cur"))
            return ;;
        -v)
            COMPREPLY=($(compgen -W "0 1 2" -- "$cur"))
            return ;;
        -c)
            COMPREPLY=($(compgen -W "1 2 3 4" -- "$cur"))
            return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "-i -o -v -r -a -f -d -c -h" -- "$cur"))
    else
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -F _blockfit blockfit
