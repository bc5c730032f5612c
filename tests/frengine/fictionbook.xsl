<?xml version="1.0" encoding="UTF-8"?>
<!-- A FictionBook 2 book as an e-book reader shows it, in HTML: its title,
     then each section with its title as a heading, its paragraphs, empty
     lines and tables. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
                xmlns:fb="http://www.gribuser.ru/xml/fictionbook/2.0" exclude-result-prefixes="fb">
  <xsl:output method="html" encoding="UTF-8"/>

  <xsl:template match="/fb:FictionBook">
    <html lang="{fb:description/fb:title-info/fb:lang}">
      <head>
        <meta charset="UTF-8"/>
        <title><xsl:value-of select="fb:description/fb:title-info/fb:book-title"/></title>
        <style>
          body { font-family: serif; margin: 2em 3em; line-height: 1.4; }
          .book-title { font-size: 1.6em; font-weight: bold; text-align: center; margin-bottom: 1em; }
          p { margin: 0; text-indent: 1.5em; text-align: justify; }
          table { border-collapse: collapse; margin: 0.5em 0; }
          td, th { border: 1px solid #777; padding: 0.2em 0.5em; }
        </style>
      </head>
      <body>
        <div class="book-title"><xsl:value-of select="fb:description/fb:title-info/fb:book-title"/></div>
        <xsl:apply-templates select="fb:body"/>
      </body>
    </html>
  </xsl:template>

  <xsl:template match="fb:section">
    <div class="section"><xsl:apply-templates/></div>
  </xsl:template>
  <xsl:template match="fb:section/fb:title">
    <xsl:variable name="level" select="count(ancestor::fb:section)"/>
    <xsl:element name="{concat('h', substring('123', 1 + ($level &gt; 1) + ($level &gt; 2), 1))}">
      <xsl:for-each select="fb:p"><xsl:if test="position() &gt; 1"><br/></xsl:if><xsl:apply-templates/></xsl:for-each>
    </xsl:element>
  </xsl:template>
  <xsl:template match="fb:p"><p><xsl:apply-templates/></p></xsl:template>
  <xsl:template match="fb:subtitle"><p><b><xsl:apply-templates/></b></p></xsl:template>
  <xsl:template match="fb:empty-line"><br/></xsl:template>
  <xsl:template match="fb:strong"><b><xsl:apply-templates/></b></xsl:template>
  <xsl:template match="fb:emphasis"><i><xsl:apply-templates/></i></xsl:template>
  <xsl:template match="fb:table"><table><xsl:apply-templates/></table></xsl:template>
  <xsl:template match="fb:tr"><tr><xsl:apply-templates/></tr></xsl:template>
  <xsl:template match="fb:td"><td><xsl:apply-templates/></td></xsl:template>
  <xsl:template match="fb:th"><th><xsl:apply-templates/></th></xsl:template>
  <xsl:template match="fb:binary"/>
</xsl:stylesheet>
