# bash completion for blockfit-export: options, their words, file names.
_blockfit_export() {
    local cur prev
    COMPREPLY=()
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        -F|--format) COMPREPLY=($(compgen -W "prg koala art" -- "$cur")); return ;;
        -m|--mode) COMPREPLY=($(compgen -W "hires multicolor" -- "$cur")); return ;;
        -p|--palette) COMPREPLY=($(compgen -W "colodore pepto blockfit" -- "$cur")); return ;;
        -d|--dither) COMPREPLY=($(compgen -W "fs bayer2 bayer4 bayer8 none" -- "$cur")); return ;;
        -a|--aspect) COMPREPLY=($(compgen -W "pal ntsc square" -- "$cur")); return ;;
        -g|--gravity) COMPREPLY=($(compgen -W "north south center" -- "$cur")); return ;;
        -b|--background) COMPREPLY=($(compgen -W "$(echo {0..15})" -- "$cur")); return ;;
        --preview)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "-F --format -m --mode -p --palette -d --dither -a --aspect
            -g --gravity -b --background --preview -v --verbose -h --help -V --version" -- "$cur"))
    else
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -F _blockfit_export blockfit-export
