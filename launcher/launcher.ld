/* Added to the linker's own script: the launcher data section comes after every section
   that the code refers to, so that `paxolt build` can grow it and move only what follows
   (the resources and the base relocations, which nothing addresses directly). */
SECTIONS
{
  .paxolt BLOCK(__section_alignment__) :
  {
    KEEP (*(.paxolt))
  }
}
INSERT AFTER .tls;
